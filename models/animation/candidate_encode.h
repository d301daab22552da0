// One candidate encode of the parallel assembler: a rectangle of a frame's canvas, possibly with the
// pixels that the canvas beneath already shows made transparent, encoded as a still WebP by WebPEncode.
#pragma once

#include <atomic>
#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <webp/encode.h>

#include "models/animation/argb_canvas.h"
#include "models/animation/argb_image.h"
#include "platform/core/cancel_signal.h"
#include "platform/core/encoder_growth.h"

// What lies beneath the candidate when it is shown.
enum class Beneath : uint8_t {
  kIgnored,           // a key frame (or the first frame): drawn without blending
  kPrevious,          // the previous frame is kept: blend over it when that reproduces the frame
  kPreviousDisposed,  // the previous frame's rectangle is disposed to transparent first
};

// Identifies a candidate; two equal ids give the same bytes.
struct CandidateId {
  int frame = 0;  // index of the frame's canvas in the assembler
  Rect rect;      // the part of the canvas encoded
  Beneath beneath = Beneath::kIgnored;
  Rect disposed;  // kPreviousDisposed: the previous frame's rectangle

  friend auto operator<=>(const CandidateId&, const CandidateId&) = default;
};

struct EncodedCandidate {
  std::vector<uint8_t> webp;  // a complete still WebP file (RIFF)
  bool blend = false;         // drawn with alpha blending
};

// The canvases a candidate reads: the frame's own and, for blending, the previous one.
struct CandidateInput {
  std::shared_ptr<const ArgbImage> canvas;
  std::shared_ptr<const ArgbImage> previous;
};

// What abandons an encode under way: its result is no longer wanted, or the conversion's client is gone.
struct EncodeStop {
  const std::atomic<bool>* dropped = nullptr;
  const CancelSignal* gone = nullptr;

  bool operator()() const {
    return (dropped != nullptr && dropped->load(std::memory_order_relaxed)) ||
           (gone != nullptr && gone->canceled());
  }
};

// Encodes the candidate with `config`; null when the encoder fails, `stop` turns true meanwhile or `growth`
// (may be empty) stops it. `growth` is told what the encoder holds beyond its input as it goes: this thread's
// heap growth at each progress report (twice that with two-thread trials), or, where the allocator keeps no
// counters, LosslessEncodeBytes() of the candidate's picture before the encode. `expect` (may be empty) is
// told that bound before the encode starts, whatever the allocator.
std::shared_ptr<const EncodedCandidate> EncodeCandidate(const CandidateId& id, const CandidateInput& input,
                                                        const WebPConfig& config, const EncodeStop& stop,
                                                        const EncoderGrowth& growth = {},
                                                        const std::function<void(uint64_t)>& expect = {});
