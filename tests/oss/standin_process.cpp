/*
 * Forks a Python child with its standard output on a pipe and waits for the port there. A positive
 * pid_ means there is a child to stop, which Start does itself if no port arrives.
 */
#include "tests/oss/standin_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

Result<void> StandinProcess::Start(const std::vector<std::string>& arguments) {
  int out[2];
  if (pipe(out) != 0) return Error{"pipe failed"};
  std::vector<std::string> words = {"python3", OSS_STANDIN_SCRIPT};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers reach into words, which must stay unchanged until execvp.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) return Error{"fork failed"};
  if (pid_ == 0) {
    // A test that crashes takes its stand-in with it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execvp("python3", argv.data());
    _exit(127);
  }
  // With this end still open, read would not see end of file when the child dies early.
  close(out[1]);

  // The first line is the port; give the interpreter at most 20 s to start.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (line.find('\n') == std::string::npos) {
    // Each pass waits only for the time left, since the line may come in pieces.
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{out[0], POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[64];
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  // Empty or non-numeric text gives 0, so a timeout also fails below.
  port_ = std::atoi(line.c_str());
  if (port_ <= 0) {
    Stop();
    return Error{"the stand-in reported no port: " + line};
  }
  return {};
}

void StandinProcess::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  // Makes a second Stop, such as the destructor's, do nothing.
  pid_ = -1;
}
