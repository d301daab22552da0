// Starts tests/servers/origin.py on a directory of its own and stops it by its PID.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

extern char** environ;

// Owns the server process, its stdin pipe and its directory, so copying is deleted: a second owner
// would signal the same PID and remove the same files.
class OriginProcess {
 public:
  // Starts the server on a fresh temporary directory; files are added with Put().
  OriginProcess() {
    char pattern[] = "/tmp/origin-test.XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    int out[2];
    int in[2];  // the server stops when this process goes away and the pipe closes
    // Close-on-exec keeps the server from inheriting in[1]; holding the write end of its own
    // stdin, it would never see end of file. The dup2 actions below give it descriptors without
    // that flag.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    std::string script = ORIGIN_SCRIPT;
    std::string directory = dir_.string();
    char* argv[] = {const_cast<char*>("python3"), script.data(), directory.data(),
                    const_cast<char*>("--exit-on-stdin-eof"), nullptr};
    int spawned = posix_spawnp(&pid_, "python3", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // With our copy of the write end gone, a server that dies early ends the read in ReadPort at
    // once instead of after 10 s.
    close(out[1]);
    close(in[0]);
    stdin_pipe_ = in[1];
    if (spawned != 0) throw std::runtime_error("cannot start origin.py");
    port_ = ReadPort(out[0]);
    close(out[0]);
    // A throwing constructor runs no destructor, so the child has to be stopped here.
    if (port_ == 0) {
      Stop();
      throw std::runtime_error("origin.py did not report its port");
    }
  }
  ~OriginProcess() {
    Stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  OriginProcess(const OriginProcess&) = delete;
  OriginProcess& operator=(const OriginProcess&) = delete;

  int port() const { return port_; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  void Put(const std::string& name, const std::string& bytes) const {
    // The temporary stream closes at the end of the statement, so the bytes are written out before
    // Put returns.
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }

 private:
  // The first line of the server's output, waited for at most 10 s.
  static int ReadPort(int fd) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline && line.find('\n') == std::string::npos) {
      pollfd readable{fd, POLLIN, 0};
      // Short polls let the loop check the deadline every 100 ms.
      if (poll(&readable, 1, 100) <= 0) continue;
      char buffer[64];
      ssize_t got = read(fd, buffer, sizeof buffer);
      if (got <= 0) break;
      line.append(buffer, static_cast<size_t>(got));
    }
    // Output without a leading number gives 0, which the constructor takes as failure.
    return std::atoi(line.c_str());
  }
  void Stop() {
    if (stdin_pipe_ >= 0) close(stdin_pipe_);
    stdin_pipe_ = -1;
    // kill with PID 0 would signal this whole process group.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Up to 50 waits of 100 ms, about 5 s, before SIGKILL.
    for (int i = 0; i < 50; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = 0;
        return;
      }
      usleep(100'000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

  std::filesystem::path dir_;
  pid_t pid_ = 0;
  int port_ = 0;
  int stdin_pipe_ = -1;
};
