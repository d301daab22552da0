/*
 * Turns a stream of composed canvases into an animated WebP, planning frame by frame while the
 * candidate encodes run on a board. Add() puts a canvas into the sequence, whose steps Drive()
 * takes in order through Advance(); a step is either taken with its finished encodes or names the
 * one it is blocked on. What state_ knows of the previous frame decides both the next encode
 * (SubCandidate) and which encodes Refresh() keeps submitted. Taken frames wait in cached_ until
 * flush_count_ lets Flush() hand them to the muxer. Assemble() comes after the last Add() and
 * drains the rest.
 */
#include "models/animation/parallel_assembler.h"

#include <algorithm>
#include <climits>
#include <set>
#include <vector>

#include "models/animation/change_rect.h"
#include "models/animation/single_frame.h"
#include "platform/core/compute_pool.h"

namespace {

// Canvases read ahead of the planner, at most (a frame's encodes can start once it is read).
constexpr size_t kLookaheadBytes = size_t{64} << 20;
// Beyond this many possible outcomes of the pending key-frame choices, later frames wait for them.
constexpr size_t kMaxPlanStates = 4;

// libwebp's 1x1 transparent lossless frame that takes a duration the previous frame cannot.
constexpr uint8_t kBlankFrame[] = {0x52, 0x49, 0x46, 0x46, 0x14, 0x00, 0x00, 0x00, 0x57, 0x45,
                                   0x42, 0x50, 0x56, 0x50, 0x38, 0x4c, 0x08, 0x00, 0x00, 0x00,
                                   0x2f, 0x00, 0x00, 0x00, 0x10, 0x88, 0x88, 0x08};

// libwebp's adjustment of the key-frame distances.
void SanitizeKeyFrameDistances(WebPAnimEncoderOptions& o) {
  if (o.kmax == 1) {
    o.kmin = 0;
    o.kmax = 0;
    return;
  }
  if (o.kmax <= 0) {
    o.kmax = INT_MAX;
    o.kmin = INT_MAX - 1;
  }
  if (o.kmin >= o.kmax) {
    o.kmin = o.kmax - 1;
  } else {
    // Raises kmin to just over half of kmax: 17 gives 9. For kmax 2 the limit is 2, which is not
    // below kmax, so kmin stays as given.
    const int kmin_limit = o.kmax / 2 + 1;
    if (o.kmin < kmin_limit && kmin_limit < o.kmax) o.kmin = kmin_limit;
  }
  constexpr int kMaxCachedFrames = 30;
  // The frames of an open window wait in cached_, so the width of the window is bounded here. With
  // kmax 100 and kmin 3, kmin is 51 after the step above and 70 after this one.
  if (o.kmax - o.kmin > kMaxCachedFrames) o.kmin = o.kmax - kMaxCachedFrames;
}

// The bitstream points into `data` without copying it, so the caller must keep the candidate alive
// until the frame is muxed; OutFrame's shared pointers do that. The duration starts at 0 and grows
// with the kAddDuration steps.
WebPMuxFrameInfo FrameInfo(const CandidateId& id, const EncodedCandidate& data) {
  WebPMuxFrameInfo info{};
  info.bitstream = {data.webp.data(), data.webp.size()};
  info.x_offset = id.rect.left;
  info.y_offset = id.rect.top;
  info.duration = 0;
  info.id = WEBP_CHUNK_ANMF;
  info.dispose_method = WEBP_MUX_DISPOSE_NONE;
  info.blend_method = data.blend ? WEBP_MUX_BLEND : WEBP_MUX_NO_BLEND;
  return info;
}

}  // namespace

ParallelAssembler::ParallelAssembler(int width, int height, const WebPConfig& config,
                                     const WebPAnimEncoderOptions& options, ComputePool* pool,
                                     const CancelSignal* gone, ExtraMemory* extra)
    : width_(width),
      height_(height),
      config_(config),
      options_(options),
      gone_(gone),
      extra_(extra),
      board_(pool, config, gone, extra,
             EncoderFloorBytes(uint64_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(height))),
      sequence_(
          [&] {
            SanitizeKeyFrameDistances(options_);
            return options_.kmin;
          }(),
          options_.kmax),
      mux_(WebPMuxNew()) {
  if (pool != nullptr) {
    const size_t canvas_bytes = std::max<size_t>(1, size_t{4} * width * height);
    // A 1000x1000 canvas takes 4,000,000 bytes, so 16 fit in the 64 MiB, less if four times the
    // pool's long limit is lower. A canvas larger than the whole allowance still gets one.
    max_lookahead_ =
        static_cast<int>(std::clamp<size_t>(kLookaheadBytes / canvas_bytes, 1, 4 * pool->LongLimit()));
  }
  // Without a budget to borrow from, the whole read-ahead is the caller's.
  if (extra_ == nullptr) lookahead_ = max_lookahead_;
}

ParallelAssembler::~ParallelAssembler() {
  for (auto& [id, job] : jobs_) board_.Drop(*job);
  if (first_full_) board_.Drop(*first_full_);
  // The lent canvases go back with the ExtraMemory, after the board (and its helpers) are gone.
}

// Runs before the new canvas is copied, so its room is borrowed first. A refused loan is no
// failure: the look-ahead just stays as it is. False comes only from Drive().
bool ParallelAssembler::FitLookahead() {
  if (extra_ == nullptr) return true;
  const uint64_t canvas = CanvasBytes(width_, height_);
  if (extra_->OthersWait()) {
    if (lookahead_ == 1) return true;
    // Plan down to the frames the reservation holds, then give the rest back.
    if (!Drive(0)) return false;
    // The first canvas belongs to the reservation, so only the others were borrowed. Giving them
    // back before Drive(0) would return room that unplanned canvases still fill.
    extra_->Give(canvas * static_cast<uint64_t>(lookahead_ - 1));
    lookahead_ = 1;
    return true;
  }
  // Another frame read ahead only when the planner would otherwise wait before reading on.
  if (pending_frames_ >= lookahead_ - 1 && lookahead_ < max_lookahead_ && extra_->TryTake(canvas)) {
    // With a look-ahead of 3 and 2 frames pending, one more would make Add() wait for an encode;
    // at 4 it can return with 3 pending.
    ++lookahead_;
  }
  return true;
}

bool ParallelAssembler::Covers(int width, int height, const WebPConfig& config,
                               const WebPAnimEncoderOptions& options) {
  // A canvas side beyond the format's limit fails in WebPAnimEncoder at a frame that depends on the
  // choices; the reader must see that failure in order, so such canvases go through it.
  return config.lossless == 1 && !options.allow_mixed && !options.minimize_size && width > 0 && height > 0 &&
         width <= WEBP_MAX_DIMENSION && height <= WEBP_MAX_DIMENSION;
}

AssemblyFigures ParallelAssembler::figures() const {
  return {board_.EncodesRun(), needed_, board_.HelpersPosted()};
}

CandidateId ParallelAssembler::FirstCandidate(int frame) {
  return {frame, sequence_.frame(frame).change, Beneath::kIgnored, {}};
}

CandidateId ParallelAssembler::KeyCandidate(int frame) {
  return {frame, {0, 0, width_, height_}, Beneath::kIgnored, {}};
}

// The identity of the encode depends on the state only where its pixels do: the previous rectangle
// is part of it just for the disposed case. States that lead to the same kept rectangle thus share
// one job. On equal areas the kept canvas wins.
CandidateId ParallelAssembler::SubCandidate(int frame, const PlanState& state) {
  const Rect kept = sequence_.frame(frame).change;
  if (state.undecided) return {frame, kept, Beneath::kPrevious, {}};
  const Rect disposed = sequence_.DisposedChange(frame, state.previous_rect);
  if (Area(disposed) < Area(kept)) return {frame, disposed, Beneath::kPreviousDisposed, state.previous_rect};
  return {frame, kept, Beneath::kPrevious, {}};
}

// Walks the pending steps with the set of states the planner could be in, collecting the encodes
// those states lead to, then brings jobs_ in line with that collection. To be called whenever a
// frame is added or planned, as both change the possible outcomes.
void ParallelAssembler::Refresh() {
  std::map<CandidateId, bool> wanted;  // id -> needed in every outcome
  auto want = [&](const CandidateId& id, bool certain) {
    auto [it, inserted] = wanted.emplace(id, certain);
    if (!inserted) it->second = it->second || certain;
  };
  // Every state the planner may be in before each pending step (the undecided ones without a rectangle).
  std::set<PlanState> states{state_.undecided ? PlanState{true, {}} : state_};
  for (const SequenceStep& step : sequence_.steps()) {
    // A window step can add one state to those before it. After a window's first frame there is 1,
    // then up to 2, 3, 4 and 5, so the sixth frame's encodes wait until earlier choices are made.
    // Equal rectangles merge in the set and let the walk go further.
    if (states.size() > kMaxPlanStates) break;
    switch (step.kind) {
      case SequenceStep::Kind::kAddDuration:
        break;
      case SequenceStep::Kind::kBlankFrame:
        states = {PlanState{false, {0, 0, 1, 1}}};
        break;
      case SequenceStep::Kind::kFirst:
        want(FirstCandidate(step.frame), true);
        states = {PlanState{false, sequence_.frame(step.frame).change}};
        break;
      case SequenceStep::Kind::kSub:
      case SequenceStep::Kind::kWindow: {
        std::vector<CandidateId> ids;
        for (const PlanState& s : states) ids.push_back(SubCandidate(step.frame, s));
        // If all states ask for the same encode, it is needed however the pending choices fall.
        const bool certain = std::all_of(ids.begin(), ids.end(), [&](const auto& s) { return s == ids[0]; });
        std::set<PlanState> next;
        for (const CandidateId& id : ids) {
          want(id, certain);
          // The first frame of a window is always its key frame so far; a later one may be or not.
          if (step.kind == SequenceStep::Kind::kSub || !step.window_first) next.insert({false, id.rect});
        }
        if (step.kind == SequenceStep::Kind::kWindow) {
          // The full canvas ignores what lies beneath, so this encode is needed whatever the
          // state.
          want(KeyCandidate(step.frame), true);
          next.insert({true, {}});
        }
        states = std::move(next);
        break;
      }
    }
  }
  // Removes encodes of outcomes ruled out and of frames already planned. The results of planned
  // frames live on through the shared pointers in cached_.
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    if (wanted.count(it->first) == 0) {
      board_.Drop(*it->second);
      it = jobs_.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& [id, certain] : wanted) {
    auto it = jobs_.find(id);
    if (it != jobs_.end()) {
      if (it->second->certain != certain) board_.SetCertain(*it->second, certain);
      continue;
    }
    const SequenceFrame& f = sequence_.frame(id.frame);
    jobs_.emplace(id, board_.Submit(id, {f.canvas, f.previous}, certain));
  }
  board_.PostHelpers();
}

// Refresh() has usually submitted the encode already; it has not where its walk stopped at the
// state limit. The planner asks only for what it must have, hence certain.
std::shared_ptr<EncodeBoard::Job> ParallelAssembler::Need(const CandidateId& id) {
  auto it = jobs_.find(id);
  if (it != jobs_.end()) return it->second;
  const SequenceFrame& f = sequence_.frame(id.frame);
  auto job = board_.Submit(id, {f.canvas, f.previous}, true);
  jobs_.emplace(id, job);
  return job;
}

void ParallelAssembler::SetPreviousDispose(WebPMuxAnimDispose dispose) {
  // The new frame must already be in cached_, and state_ must still describe the frame before it.
  // That frame is there because flushing holds back the last one until Assemble().
  OutFrame& previous = cached_[cached_.size() - 2];
  // While the choice is open either version may be the one muxed, so both get the dispose method.
  if (state_.undecided) {
    previous.sub.dispose_method = dispose;
    previous.key.dispose_method = dispose;
  } else {
    (previous.is_key ? previous.key : previous.sub).dispose_method = dispose;
  }
}

bool ParallelAssembler::Flush() {
  while (flush_count_ > 0) {
    const OutFrame& frame = cached_.front();
    // The muxer copies the bytes, so popping the frame below may release its encode.
    if (WebPMuxPushFrame(mux_.get(), frame.is_key ? &frame.key : &frame.sub, /*copy_data=*/1) !=
        WEBP_MUX_OK) {
      return false;
    }
    ++muxed_;
    cached_.pop_front();
    --flush_count_;
    // key_frame_ is an index into cached_, so it moves with each pop: with the choice at 2 and two
    // frames flushed, it ends at 0.
    if (key_frame_ != -1) --key_frame_;
  }
  return true;
}

bool ParallelAssembler::Ready(const std::shared_ptr<Job>& job, std::shared_ptr<Job>& blocked) {
  if (board_.Done(*job)) return true;
  blocked = job;
  return false;
}

// Only the sub version is filled, as the frame is no key frame. Blending a transparent pixel
// leaves the picture unchanged, and the next frame sees a decided 1x1 rectangle.
void ParallelAssembler::AddBlankFrame(int duration) {
  OutFrame blank;
  blank.sub.bitstream = {kBlankFrame, sizeof kBlankFrame};
  blank.sub.id = WEBP_CHUNK_ANMF;
  blank.sub.dispose_method = WEBP_MUX_DISPOSE_NONE;
  blank.sub.blend_method = WEBP_MUX_BLEND;
  blank.sub.duration = duration;
  cached_.push_back(blank);
  flush_count_ = cached_.size() - 1;
  state_ = {false, {0, 0, 1, 1}};
}

ParallelAssembler::StepOutcome ParallelAssembler::TakeFirstFrame(const SequenceStep& step,
                                                                 std::shared_ptr<Job>& blocked) {
  const CandidateId id = FirstCandidate(step.frame);
  auto job = Need(id);
  if (!Ready(job, blocked)) return StepOutcome::kBlocked;
  if (!job->result) return StepOutcome::kFailed;
  OutFrame frame;
  frame.key = FrameInfo(id, *job->result);
  frame.key_data = job->result;
  frame.is_key = true;
  cached_.push_back(std::move(frame));
  // The frame stays cached because the next one may still set its dispose method and later steps
  // its duration.
  flush_count_ = 0;
  state_ = {false, id.rect};
  first_data_ = job->result;
  ++needed_;
  return StepOutcome::kTaken;
}

// Returns kBlocked before it changes any planning state, so the same step can be tried again once
// the encode is done.
ParallelAssembler::StepOutcome ParallelAssembler::TakeSubFrame(const SequenceStep& step,
                                                               std::shared_ptr<Job>& blocked) {
  const bool window = step.kind == SequenceStep::Kind::kWindow;
  const CandidateId id = SubCandidate(step.frame, state_);
  auto sub = Need(id);
  if (!Ready(sub, blocked)) return StepOutcome::kBlocked;
  std::shared_ptr<Job> key;
  if (window) {
    key = Need(KeyCandidate(step.frame));
    if (!Ready(key, blocked)) return StepOutcome::kBlocked;
  }
  if (!sub->result || (key && !key->result)) return StepOutcome::kFailed;
  OutFrame frame;
  frame.sub = FrameInfo(id, *sub->result);
  frame.sub_data = sub->result;
  cached_.push_back(std::move(frame));
  // Must follow the push, which makes the previous frame the last but one, and precede the update
  // of state_, which still tells whether that frame was undecided.
  SetPreviousDispose(id.beneath == Beneath::kPreviousDisposed ? WEBP_MUX_DISPOSE_BACKGROUND
                                                              : WEBP_MUX_DISPOSE_NONE);
  if (window) {
    WeighKeyFrame(step, id, *sub, *key);
  } else {
    flush_count_ = cached_.size() - 1;
    state_ = {false, id.rect};
  }
  needed_ += window ? 2 : 1;
  return StepOutcome::kTaken;
}

void ParallelAssembler::WeighKeyFrame(const SequenceStep& step, const CandidateId& sub_id, const Job& sub,
                                      const Job& key) {
  OutFrame& current = cached_.back();
  const CandidateId key_id = KeyCandidate(step.frame);
  current.key = FrameInfo(key_id, *key.result);
  current.key_data = key.result;
  const int64_t delta =
      static_cast<int64_t>(key.result->webp.size()) - static_cast<int64_t>(sub.result->webp.size());
  // A tie goes to the later frame. Key and sub sizes of 900/400, 950/460 and 1000/500 give 500,
  // 490 and 500: the second frame replaces the first, and the third does not replace it.
  if (delta <= best_delta_) {
    if (key_frame_ != -1) cached_[key_frame_].is_key = false;
    current.is_key = true;
    state_ = {true, key_id.rect};
    key_frame_ = static_cast<int>(cached_.size()) - 1;
    best_delta_ = delta;
    // Frames before the new choice can no longer become the key frame and may be muxed. Without a
    // new choice nothing is released, since the cached one may yet be demoted to its sub version.
    flush_count_ = cached_.size() - 1;
  } else {
    state_ = {false, sub_id.rect};
  }
  // Settles the choice and resets the best penalty to 2^32, so that the next window's first frame
  // takes the role. state_ is left alone: if the last frame was chosen, its successor still counts
  // it as undecided.
  if (step.window_end) {
    flush_count_ = cached_.size() - 1;
    key_frame_ = -1;
    best_delta_ = int64_t{1} << 32;
  }
}

ParallelAssembler::StepOutcome ParallelAssembler::TakeStep(const SequenceStep& step,
                                                           std::shared_ptr<Job>& blocked) {
  switch (step.kind) {
    case SequenceStep::Kind::kAddDuration:
      // Both versions grow, as either may be the one muxed.
      cached_.back().sub.duration += step.duration;
      cached_.back().key.duration += step.duration;
      return StepOutcome::kTaken;
    case SequenceStep::Kind::kBlankFrame:
      AddBlankFrame(step.duration);
      return StepOutcome::kTaken;
    case SequenceStep::Kind::kFirst:
      return TakeFirstFrame(step, blocked);
    case SequenceStep::Kind::kSub:
    case SequenceStep::Kind::kWindow:
      return TakeSubFrame(step, blocked);
  }
  return StepOutcome::kFailed;
}

bool ParallelAssembler::Advance(std::shared_ptr<Job>& blocked) {
  blocked.reset();
  bool planned = false;
  auto& steps = sequence_.steps();
  bool ok = true;
  while (ok && !steps.empty()) {
    const SequenceStep step = steps.front();
    const StepOutcome outcome = TakeStep(step, blocked);
    if (outcome == StepOutcome::kFailed) return false;
    if (outcome == StepOutcome::kBlocked) break;
    // Only steps with a frame of their own count as pending. Its canvas is let go here, while
    // later frames stay for their encodes.
    if (step.frame >= 0) {
      --pending_frames_;
      sequence_.DropFramesBefore(step.frame + 1);
      planned = true;
    }
    steps.pop_front();
    ok = Flush();
  }
  // Once for the whole run of steps taken, before Drive() waits: it drops the encodes ruled out
  // and marks as certain those that have become so.
  if (planned) Refresh();
  return ok;
}

bool ParallelAssembler::Drive(int pending) {
  for (;;) {
    if (Gone()) return false;
    std::shared_ptr<Job> blocked;
    if (!Advance(blocked)) return false;
    // A blocked step is fine while few enough frames are pending; its encode goes on and a later
    // call takes it. Otherwise wait for that encode and try again.
    if (!blocked || pending_frames_ <= pending) return true;
    board_.Await(*blocked);
  }
}

bool ParallelAssembler::Add(WebPPicture& canvas, int timestamp) {
  if (!FitLookahead()) return false;
  const bool first = sequence_.input_frames() == 0;
  const bool added = sequence_.Add(CopyArgbImage(canvas), timestamp);
  // Taken before Drive() plans frame 0 and the sequence drops it. Assemble() needs both if the
  // animation ends with one frame.
  if (first) {
    first_canvas_ = sequence_.frame(0).canvas;
    first_id_ = FirstCandidate(0);
  } else if (sequence_.output_frames() > 1) {
    first_canvas_.reset();
  }
  // An unchanged frame only lengthens the frame before: no encode to add.
  if (added) {
    ++pending_frames_;
    Refresh();
  }
  return Drive(lookahead_ - 1);
}

bool ParallelAssembler::Assemble(std::optional<int> end_timestamp, WebPData& out) {
  sequence_.Finish(end_timestamp);
  // Held outside jobs_, where Refresh() would drop it, since no pending step asks for it. If the
  // first frame already covers the canvas, its own encode serves instead.
  if (sequence_.output_frames() == 1 && !(first_id_ == KeyCandidate(0))) {
    // The still that a one-frame animation may become: encoded alongside the frame itself.
    first_full_ = board_.Submit(KeyCandidate(0), {first_canvas_, nullptr}, true);
  }
  Refresh();
  if (!Drive(0) || !sequence_.steps().empty()) return false;
  // No later frame can change the last one now, so it goes out too.
  flush_count_ = cached_.size();
  if (!Flush()) return false;
  if (WebPMuxSetCanvasSize(mux_.get(), width_, height_) != WEBP_MUX_OK ||
      WebPMuxSetAnimationParams(mux_.get(), &options_.anim_params) != WEBP_MUX_OK ||
      WebPMuxAssemble(mux_.get(), &out) != WEBP_MUX_OK) {
    return false;
  }
  if (muxed_ != 1) return true;
  std::shared_ptr<const EncodedCandidate> full;
  // With neither encode at hand, `full` stays null and KeepSmallerStill makes its own.
  if (first_id_ == KeyCandidate(0)) {
    full = first_data_;
  } else if (first_full_) {
    board_.Await(*first_full_);
    if (Gone()) return false;
    full = first_full_->result;
    ++needed_;
  }
  return KeepSmallerStill(out, config_, first_canvas_.get(), full.get());
}
