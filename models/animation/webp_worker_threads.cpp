#include "models/animation/webp_worker_threads.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include <webp/encode.h>

#include "platform/core/thread_arena.h"

// libwebp's worker interface (src/utils/thread_utils.h of libwebp, exported by libwebp but not among its
// installed headers), as libwebp 1.2 declares it.
extern "C" {
typedef enum { NOT_OK = 0, OK, WORK } WebPWorkerStatus;
typedef int (*WebPWorkerHook)(void*, void*);
typedef struct {
  void* impl_;
  WebPWorkerStatus status_;
  WebPWorkerHook hook;
  void* data1;
  void* data2;
  int had_error;
} WebPWorker;
typedef struct {
  void (*Init)(WebPWorker* const worker);
  int (*Reset)(WebPWorker* const worker);
  int (*Sync)(WebPWorker* const worker);
  void (*Launch)(WebPWorker* const worker);
  void (*Execute)(WebPWorker* const worker);
  void (*End)(WebPWorker* const worker);
} WebPWorkerInterface;
int WebPSetWorkerInterface(const WebPWorkerInterface* const winterface);
}

namespace {

// libwebp's major and minor version, as WebPGetEncoderVersion() gives them, whose declarations these are.
constexpr int kCheckedVersion = (1 << 8) | 2;

// The states follow libwebp's own workers: OK idle, WORK running the hook, NOT_OK ending (or not started).
struct Thread {
  std::mutex mutex;
  std::condition_variable changed;
  std::thread thread;
};

void Init(WebPWorker* const worker) {
  std::memset(worker, 0, sizeof *worker);
  worker->status_ = NOT_OK;
}

void Execute(WebPWorker* const worker) {
  if (worker->hook != nullptr) worker->had_error |= !worker->hook(worker->data1, worker->data2);
}

void Loop(WebPWorker* worker, std::optional<unsigned> arena) {
  if (arena) UseArena(*arena);
  auto* self = static_cast<Thread*>(worker->impl_);
  std::unique_lock lock(self->mutex);
  for (;;) {
    self->changed.wait(lock, [worker] { return worker->status_ != OK; });
    if (worker->status_ == NOT_OK) return;
    lock.unlock();
    Execute(worker);
    lock.lock();
    worker->status_ = OK;
    self->changed.notify_all();
  }
}

// Waits for the hook under way, then sets `status` (unless OK: then only the wait).
void ChangeState(WebPWorker* const worker, WebPWorkerStatus status) {
  auto* self = static_cast<Thread*>(worker->impl_);
  if (self == nullptr) return;
  std::unique_lock lock(self->mutex);
  if (worker->status_ < OK) return;
  self->changed.wait(lock, [worker] { return worker->status_ == OK; });
  if (status == OK) return;
  worker->status_ = status;
  self->changed.notify_all();
}

int Sync(WebPWorker* const worker) {
  ChangeState(worker, OK);
  return !worker->had_error;
}

int Reset(WebPWorker* const worker) {
  worker->had_error = 0;
  if (worker->status_ > OK) return Sync(worker);
  if (worker->status_ == OK) return 1;
  auto* self = new (std::nothrow) Thread;
  if (self == nullptr) return 0;
  worker->impl_ = self;
  std::lock_guard lock(self->mutex);
  try {
    self->thread = std::thread(Loop, worker, ThreadArena());
  } catch (...) {  // no thread (std::system_error): the encode fails, as libwebp's own would
    worker->impl_ = nullptr;
    delete self;
    return 0;
  }
  worker->status_ = OK;
  return 1;
}

void Launch(WebPWorker* const worker) { ChangeState(worker, WORK); }

void End(WebPWorker* const worker) {
  auto* self = static_cast<Thread*>(worker->impl_);
  if (self != nullptr) {
    ChangeState(worker, NOT_OK);
    self->thread.join();
    delete self;
    worker->impl_ = nullptr;
  }
  worker->status_ = NOT_OK;
}

}  // namespace

bool InstallWebPWorkerThreads() {
  // The declarations above are those of libwebp 1.2: with another version (its layout unchecked) libwebp
  // keeps its own threads, which gives the same bytes and only keeps their freed pages longer.
  if ((WebPGetEncoderVersion() >> 8) != kCheckedVersion) return false;
  // libwebp copies the functions; it refuses only null ones.
  const WebPWorkerInterface threads{Init, Reset, Sync, Launch, Execute, End};
  return WebPSetWorkerInterface(&threads) != 0;
}
