#include "platform/core/open_file_limit.h"

#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

namespace {

// Makes every call that sets a resource limit fail with EPERM in this process (reading limits still works),
// as a sandbox that forbids it would.
bool ForbidSettingLimits() {
#if defined(__x86_64__)
  const sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 6),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_setrlimit, 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_prlimit64, 0, 3),
      // prlimit64(pid, resource, new_limit, old_limit): only a call with a new limit sets one.
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), const_cast<sock_filter*>(filter)};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#else
  return false;
#endif
}

struct Outcome {
  std::string message;
  rlim_t soft_after = 0;
};

// Runs RaiseOpenFileLimit in a child started with the given limits, so this process keeps its own.
Outcome RaiseInChild(rlim_t soft, rlim_t hard, bool forbid_setting) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {"pipe failed"};
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    rlimit start{soft, hard};
    std::string report;
    if (setrlimit(RLIMIT_NOFILE, &start) != 0) {
      report = "setting the start limits failed";
    } else if (forbid_setting && !ForbidSettingLimits()) {
      report = "seccomp unavailable";
    } else {
      report = RaiseOpenFileLimit();
      rlimit after{};
      getrlimit(RLIMIT_NOFILE, &after);
      report += "\n" + std::to_string(after.rlim_cur);
    }
    (void)!write(pipe_fds[1], report.data(), report.size());
    _exit(0);
  }
  close(pipe_fds[1]);
  std::string report;
  char buffer[512];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
  close(pipe_fds[0]);
  waitpid(child, nullptr, 0);
  const size_t newline = report.rfind('\n');
  if (newline == std::string::npos) return {report};
  return {report.substr(0, newline), std::stoul(report.substr(newline + 1))};
}

}  // namespace

TEST(OpenFileLimit, SoftLimitIsRaisedToTheHardOneOrLeftAsItWas) {
  rlimit own{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
  // Root may raise the hard limit as well, so the cases set both; without root they stay at or below ours.
  const rlim_t hard = own.rlim_max == RLIM_INFINITY || own.rlim_max > 4096 ? 4096 : own.rlim_max;
  ASSERT_GT(hard, 256u);
  struct Case {
    rlim_t soft, hard;
    bool forbid_setting;
    std::string message;
    rlim_t soft_after;
  };
  const Case cases[] = {
      {256, hard, false, "Open file limit: " + std::to_string(hard) + " (raised from 256)", hard},
      {256, 256, false, "Open file limit: 256", 256},
      {256, hard, true,
       "Open file limit: 256 (raising it to " + std::to_string(hard) + " failed: Operation not permitted)",
       256},
  };
  for (const Case& c : cases) {
    const Outcome outcome = RaiseInChild(c.soft, c.hard, c.forbid_setting);
    if (outcome.message == "seccomp unavailable") continue;  // no way to forbid it on this machine
    EXPECT_EQ(outcome.message, c.message);
    EXPECT_EQ(outcome.soft_after, c.soft_after) << c.message;
  }
}
