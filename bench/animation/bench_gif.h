// The benchmark's input: a 320x240 animation with a 256-colour palette, a static patterned background,
// a sprite that moves across it and a ticker band that changes every frame.
#pragma once

#include <cstdint>
#include <vector>

std::vector<uint8_t> MakeBenchGif(int frames, int width = 320, int height = 240);
