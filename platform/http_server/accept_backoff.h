// The pause between attempts after temporary accept failures: 5 ms after the first, doubling with each
// failure in a row up to 1 s, and back to 5 ms once an accept succeeds.
#pragma once

#include <algorithm>
#include <chrono>

class AcceptBackoff {
 public:
  static constexpr std::chrono::milliseconds kFirst{5};
  static constexpr std::chrono::milliseconds kMax{1000};

  std::chrono::milliseconds Next() {
    delay_ = delay_.count() == 0 ? kFirst : std::min(delay_ * 2, kMax);
    return delay_;
  }
  void Reset() { delay_ = std::chrono::milliseconds{0}; }

 private:
  std::chrono::milliseconds delay_{0};
};

// errno values of accept(2) after which accepting again can succeed: out of descriptors or memory, or a
// connection that went away while it waited in the queue (and the network errors passed on for such).
bool IsTemporaryAcceptError(int error_number);
