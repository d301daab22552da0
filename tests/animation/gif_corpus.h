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

// A side x side screen of eight by eight coloured regions, then a box x box square that moves over it,
// frame by frame (the service's load test's picture, smaller): full-canvas encodes for the first frame and
// the key frames, small ones between, each full one holding a few MiB on each of its two trial threads.
std::vector<uint8_t> RegionsGif(int side, int frames, int box);
