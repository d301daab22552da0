// Lossless animated WebP assembled from its candidate encodes, run in parallel, with the same bytes as
// libwebp's WebPAnimEncoder (1.2.x) given the same frames, lossless config and options.
//
// WebPAnimEncoder encodes every frame as a sub-frame: the change rectangle over the previous canvas kept,
// or over it with the previous frame's rectangle disposed, whichever is smaller in area (one encode either
// way). For the frames in a key-frame window (kmin < frames since the last key frame <= kmax) it also
// encodes the full canvas as a key frame, and keeps as the window's key frame the last frame whose
// key-frame penalty (key size - sub-frame size) is the smallest so far. Only one thing depends on those
// size comparisons: a frame that follows the window's current key-frame choice is not tried with the
// previous rectangle disposed, and the disposed rectangle of the frames after it follows from that. All
// other encodes follow from the canvases alone.
//
// So the planner (this class, on the conversion's thread) walks the frames in libwebp's order and makes
// its choices, while every encode a possible outcome of the pending choices may need runs ahead on the
// compute pool: the certain ones first, the others when a thread is free (EncodeBoard). What stays
// sequential is reading the GIF, the rectangle arithmetic, the size comparisons and the muxing.
//
// Memory: the canvases of the frames that are read and not yet planned, the encodes in flight, and the
// encoded frames that libwebp would hold too. One frame read ahead is in the request's reservation; more
// (up to a bound by bytes and by the pool's long lane) only while the budget lends them (ExtraMemory), and
// they go back once another request waits for room.
//
// The client going away (`gone`) stops the conversion at the next frame planned and abandons the encodes
// under way: Add() and Assemble() then fail.
#pragma once

#include <webp/encode.h>
#include <webp/mux.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>

#include "models/animation/conversion_memory.h"
#include "models/animation/encode_board.h"
#include "models/animation/frame_sequence.h"
#include "models/animation/frame_sink.h"
#include "models/animation/webp_animation.h"
#include "platform/core/cancel_signal.h"

class ComputePool;

// What the assembler did, for the benchmark.
struct AssemblyFigures {
  unsigned long encodes = 0;  // candidate encodes run (needed ones and those of a choice not taken)
  unsigned long needed = 0;   // of these, the ones a frame used
  unsigned long helpers = 0;  // helper tasks posted on the pool
  unsigned long images = 0;   // GIF images the conversion read (whichever encoder it used)
};

class ParallelAssembler final : public FrameSink {
 public:
  // `options` as given to WebPAnimEncoderNew (bgcolor and loop count included).
  ParallelAssembler(int width, int height, const WebPConfig& config, const WebPAnimEncoderOptions& options,
                    ComputePool* pool, const CancelSignal* gone = nullptr, ExtraMemory* extra = nullptr);
  ~ParallelAssembler() override;

  // Whether the assembler reproduces WebPAnimEncoder for these settings.
  static bool Covers(int width, int height, const WebPConfig& config, const WebPAnimEncoderOptions& options);
  // Why an encode was stopped for memory (then Add() or Assemble() failed): beyond the whole budget.
  std::optional<Error> refusal() { return board_.refusal(); }

  // The next composed canvas (copied), shown from `timestamp` on. False when an encode failed.
  bool Add(WebPPicture& canvas, int timestamp) override;
  // Writes the animation into `out`; `end_timestamp` is the last frame's end (none: beyond range).
  bool Assemble(std::optional<int> end_timestamp, WebPData& out) override;

  AssemblyFigures figures() const;

 private:
  struct PlanState {
    bool undecided = false;  // the previous frame is the window's key frame so far
    Rect previous_rect;      // the previous frame's rectangle (when decided)
    friend auto operator<=>(const PlanState&, const PlanState&) = default;
  };
  struct OutFrame {
    WebPMuxFrameInfo sub{};
    WebPMuxFrameInfo key{};
    std::shared_ptr<const EncodedCandidate> sub_data, key_data;
    bool is_key = false;
  };
  using Job = EncodeBoard::Job;

  CandidateId FirstCandidate(int frame);
  CandidateId KeyCandidate(int frame);
  CandidateId SubCandidate(int frame, const PlanState& state);
  // Submits what the pending steps may need and drops what none of them can.
  void Refresh();
  std::shared_ptr<Job> Need(const CandidateId& id);
  // Takes the steps whose encodes are done; returns the encode the next step waits for, if any.
  bool Advance(std::shared_ptr<Job>& blocked);
  // One step of the sequence: taken, waiting for the encode put in `blocked`, or failed (an encode did).
  enum class StepOutcome { kTaken, kBlocked, kFailed };
  StepOutcome TakeStep(const SequenceStep& step, std::shared_ptr<Job>& blocked);
  StepOutcome TakeFirstFrame(const SequenceStep& step, std::shared_ptr<Job>& blocked);
  StepOutcome TakeSubFrame(const SequenceStep& step, std::shared_ptr<Job>& blocked);
  void AddBlankFrame(int duration);
  // A window's frame: its key-frame encode against its sub-frame, as libwebp weighs them.
  void WeighKeyFrame(const SequenceStep& step, const CandidateId& sub_id, const Job& sub, const Job& key);
  // Whether `job` is done; else it becomes `blocked`.
  bool Ready(const std::shared_ptr<Job>& job, std::shared_ptr<Job>& blocked);
  // Advances until at most `pending` frames wait to be planned.
  bool Drive(int pending);
  // Before a frame is read ahead: borrows its canvas's room when it can, and gives room back while
  // others wait for it.
  bool FitLookahead();
  bool Gone() const { return gone_ != nullptr && gone_->canceled(); }
  void SetPreviousDispose(WebPMuxAnimDispose dispose);
  bool Flush();

  const int width_, height_;
  const WebPConfig config_;
  WebPAnimEncoderOptions options_;
  const CancelSignal* gone_;
  ExtraMemory* extra_;
  int lookahead_ = 1;  // frames that may wait to be planned; beyond the first, lent by extra_
  int max_lookahead_ = 1;
  EncodeBoard board_;
  FrameSequence sequence_;
  std::map<CandidateId, std::shared_ptr<Job>> jobs_;
  int pending_frames_ = 0;
  unsigned long needed_ = 0;

  // libwebp's bookkeeping of the frames not yet muxed.
  std::deque<OutFrame> cached_;
  size_t flush_count_ = 0;
  int key_frame_ = -1;
  int64_t best_delta_ = int64_t{1} << 32;
  PlanState state_;
  MuxPtr mux_;
  int muxed_ = 0;

  // For the one-frame case: the first canvas and its encodes.
  std::shared_ptr<const ArgbImage> first_canvas_;
  CandidateId first_id_;
  std::shared_ptr<const EncodedCandidate> first_data_;
  std::shared_ptr<Job> first_full_;
};
