// Generated GIFs that together walk every choice of the animation encoder: partial frames at odd offsets,
// every disposal method, transparency over kept and disposed canvases, unchanged frames, key-frame windows
// whose size comparisons go both ways, durations that overflow a frame, one frame and many frames. The
// byte-identity test and the animation benchmark both use them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CorpusGif {
  std::string name;
  std::vector<uint8_t> bytes;
};

std::vector<CorpusGif> MakeGifCorpus();
