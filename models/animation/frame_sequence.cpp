/*
 * Turns canvases and timestamps into an ordered list of steps. Each Add first credits the elapsed
 * time to the last output frame, then drops the canvas if nothing changed or stores it with a step
 * for its place between key frames. Finish credits the closing time.
 */
#include "models/animation/frame_sequence.h"

#include "models/animation/change_rect.h"

void FrameSequence::AddDuration(int duration) {
  // With 16777000 ms so far, 300 more would reach the bound of 16777216, so a blank frame takes
  // the 300.
  if (last_duration_ + duration >= kMaxFrameDuration) {
    // The new frame counts towards the key-frame distance like any other.
    steps_.push_back({SequenceStep::Kind::kBlankFrame, duration});
    last_duration_ = duration;
    ++since_key_frame_;
    ++output_frames_;
  } else {
    steps_.push_back({SequenceStep::Kind::kAddDuration, duration});
    last_duration_ += duration;
  }
}

bool FrameSequence::Add(std::shared_ptr<const ArgbImage> canvas, int timestamp) {
  if (!first_) {
    AddDuration(
        static_cast<int>(static_cast<uint32_t>(timestamp) - static_cast<uint32_t>(previous_timestamp_)));
  } else {
    first_timestamp_ = timestamp;
  }
  previous_timestamp_ = timestamp;
  ++input_frames_;
  const BaseCanvas base{previous_.get(), {}};
  Rect change = ChangeRect(base, *canvas, FullRect(*canvas));
  SequenceStep step{SequenceStep::Kind::kFirst};
  if (first_) {
    if (IsEmpty(change)) change = Rect{0, 0, 1, 1};  // the first frame is never dropped
    first_ = false;
    since_key_frame_ = 0;
  } else {
    if (IsEmpty(change)) return false;  // unchanged: its time went to the frame before
    ++since_key_frame_;
    // With kmin_ 3 and kmax_ 5 and no blank frames, frames 1 to 3 are kSub, 4 opens a window and 5
    // closes it. Blank frames can push the count past kmax_, hence the >= below.
    if (since_key_frame_ <= kmin_) {
      step.kind = SequenceStep::Kind::kSub;
    } else {
      step.kind = SequenceStep::Kind::kWindow;
      step.window_first = !window_open_;
      window_open_ = true;
      if (since_key_frame_ >= kmax_) {
        step.window_end = true;
        since_key_frame_ = 0;
        window_open_ = false;
      }
    }
  }
  step.frame = next_number_++;
  frames_.push_back({canvas, previous_, SnapToEvenOffsets(change), {}});
  steps_.push_back(step);
  previous_ = std::move(canvas);
  last_duration_ = 0;
  ++output_frames_;
  return true;
}

void FrameSequence::Finish(std::optional<int> end_timestamp) {
  if (end_timestamp) {
    AddDuration(
        static_cast<int>(static_cast<uint32_t>(*end_timestamp) - static_cast<uint32_t>(previous_timestamp_)));
  } else if (input_frames_ > 1) {
    // The average is over the gaps between input frames, dropped ones included: 1000 ms over 6
    // frames gives 200.
    const double elapsed =
        static_cast<uint32_t>(previous_timestamp_) - static_cast<uint32_t>(first_timestamp_);
    AddDuration(static_cast<int>(elapsed / (input_frames_ - 1)));
  }
}

void FrameSequence::DropFramesBefore(int number) {
  while (first_kept_ < number && !frames_.empty()) {
    frames_.pop_front();
    // Moves with each removal, so frame() still maps numbers to the right entries.
    ++first_kept_;
  }
}

Rect FrameSequence::DisposedChange(int number, const Rect& disposed) {
  SequenceFrame& f = frame(number);
  for (const auto& [rect, change] : f.disposed_changes) {
    if (rect == disposed) return change;
  }
  Rect change = ChangeRect(BaseCanvas{f.previous.get(), disposed}, *f.canvas, FullRect(*f.canvas));
  // Unlike the plain change, this one may not be empty: the frame must be drawn.
  if (IsEmpty(change)) change = Rect{0, 0, 1, 1};
  change = SnapToEvenOffsets(change);
  f.disposed_changes.emplace_back(disposed, change);
  return change;
}
