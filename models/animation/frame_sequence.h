// The part of libwebp's animation encoding that does not depend on the key-frame choices: which frames are
// dropped as unchanged (their time goes to the frame before), where a frame's time would overflow a
// frame's duration (a 1x1 transparent frame takes it), which frames lie in a key-frame window, and each
// frame's change rectangle against the previous canvas. It turns the frames into the steps that the
// assembler's planner then takes in order.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "models/animation/argb_canvas.h"
#include "models/animation/argb_image.h"

// libwebp's bound on one frame's duration (exclusive).
inline constexpr int kMaxFrameDuration = 1 << 24;

struct SequenceFrame {
  std::shared_ptr<const ArgbImage> canvas;
  std::shared_ptr<const ArgbImage> previous;  // the canvas before it; null for the first frame
  Rect change;                                // snapped change rectangle against `previous`
  // Change rectangles against `previous` with a rectangle disposed, by that rectangle (computed once).
  std::vector<std::pair<Rect, Rect>> disposed_changes;
};

struct SequenceStep {
  enum class Kind {
    kAddDuration,  // the last frame lasts `duration` longer
    kBlankFrame,   // a 1x1 transparent frame of `duration` (the last one's would overflow)
    kFirst,        // the first frame
    kSub,          // a frame that is only tried as a sub-frame
    kWindow,       // a frame in a key-frame window: tried as a sub-frame and as a key frame
  } kind;
  int duration = 0;
  int frame = -1;             // SequenceFrame number, for the frame kinds
  bool window_first = false;  // kWindow: the first of its window (always taken as the key frame so far)
  bool window_end = false;    // kWindow: the window closes with it
};

class FrameSequence {
 public:
  // `kmin`, `kmax`: the key-frame distances after libwebp's own adjustment.
  FrameSequence(int kmin, int kmax) : kmin_(kmin), kmax_(kmax) {}

  // Adds the next frame's canvas, shown from `timestamp` on; false when it is dropped as unchanged.
  bool Add(std::shared_ptr<const ArgbImage> canvas, int timestamp);
  // The end of the animation: the last frame's end, or none when it is beyond the timestamps' range (the
  // last frame then lasts the average of the others, as libwebp does).
  void Finish(std::optional<int> end_timestamp);

  std::deque<SequenceStep>& steps() { return steps_; }
  // The frame numbered `number` (still kept: not yet dropped by DropFramesBefore).
  SequenceFrame& frame(int number) { return frames_[number - first_kept_]; }
  void DropFramesBefore(int number);
  // The change rectangle of `frame` when the previous frame's rectangle `disposed` is disposed first.
  Rect DisposedChange(int number, const Rect& disposed);

  int input_frames() const { return input_frames_; }
  int output_frames() const { return output_frames_; }

 private:
  void AddDuration(int duration);

  const int kmin_, kmax_;
  std::deque<SequenceStep> steps_;
  std::deque<SequenceFrame> frames_;
  int first_kept_ = 0;
  int next_number_ = 0;
  std::shared_ptr<const ArgbImage> previous_;
  bool first_ = true;
  int first_timestamp_ = 0;
  int previous_timestamp_ = 0;
  int last_duration_ = 0;  // of the last output frame so far
  int since_key_frame_ = 0;
  bool window_open_ = false;
  int input_frames_ = 0;
  int output_frames_ = 0;
};
