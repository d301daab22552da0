// The record loop of a GIF conversion. Frames are converted as they are read: decoded pixels live only
// in the frame picture, the current and previous canvas and one row buffer, whatever the frame count, plus
// what the sink keeps (for the parallel assembler, a bounded number of canvases read ahead).
#include "models/animation/convert_gif.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "models/animation/argb_canvas.h"
#include "models/animation/conversion_memory.h"
#include "models/animation/encoder_tuning.h"
#include "models/animation/frame_sink.h"
#include "models/animation/gif_extensions.h"
#include "models/animation/gif_frame_reader.h"
#include "models/animation/gif_memory_reader.h"
#include "models/animation/lossless_encode_bytes.h"
#include "models/animation/parallel_assembler.h"
#include "models/animation/webp_animation.h"
#include "models/animation/webp_copy.h"
#include "models/picture/picture_limits.h"
#include "platform/core/encoder_memory.h"
#include "platform/core/log.h"
#include "platform/core/thread_arena.h"

namespace {

class GifConversion {
 public:
  GifConversion(std::span<const uint8_t> gif, const WebPConfig& config, const WebPAnimEncoderOptions& options,
                bool parallel, const GifWork& work, AssemblyFigures* figures)
      : input_{gif, 0},
        config_(config),
        options_(options),
        parallel_(parallel),
        pool_(work.pool),
        gone_(work.gone),
        extra_(work.memory),
        lent_(work.memory != nullptr),
        figures_(figures) {}

  // Whatever failed once the client is gone, the answer is that it is gone.
  Result<std::vector<uint8_t>> Run() {
    auto webp = Convert();
    if (!webp && Gone()) return Error{kGifClientGone};
    if (!webp && refusal_) return *refusal_;
    if (!webp && assembler_ != nullptr) {
      if (std::optional<Error> refusal = assembler_->refusal()) return *refusal;
    }
    return webp;
  }

 private:
  bool Gone() const { return gone_ != nullptr && gone_->canceled(); }

  Result<std::vector<uint8_t>> Convert() {
    gif_ = OpenGifFromMemory(input_);
    if (!gif_) return Error{"gif init error"};
    // Every record consumes input, so the loop ends at the latest when the data runs out.
    for (;;) {
      GifRecordType type = UNDEFINED_RECORD_TYPE;
      if (DGifGetRecordType(gif_.get(), &type) == GIF_ERROR) return Error{"DGifGetRecordType error"};
      if (type == TERMINATE_RECORD_TYPE) break;
      Result<void> step = Error{"DGifGetRecordType error"};
      if (type == IMAGE_DESC_RECORD_TYPE) {
        step = AddImage();
      } else if (type == EXTENSION_RECORD_TYPE) {
        step = ReadExtension();
      }
      if (!step) return step.error();
    }
    return Finish();
  }

  Result<void> AddImage() {
    if (Gone()) return Error{kGifClientGone};
    if (DGifGetImageDesc(gif_.get()) == GIF_ERROR) return Error{"DGifGetImageDesc error"};
    ForgetSavedImages(gif_.get());
    const GifImageDesc& desc = gif_->Image;
    Rect rect{desc.Left, desc.Top, desc.Width, desc.Height};
    if (frame_count_ == 0) {
      if (auto started = StartCanvas(rect); !started) return started.error();
    }
    if (rect.width == 0 || rect.height == 0) {
      rect.width = canvas_width_;
      rect.height = canvas_height_;
    }
    if (!ReadFrame(gif_.get(), *frame_, rect, pending_.transparent_index, rows_)) {
      return Error{"Error reading frame"};
    }
    BlendRect(*frame_, *current_, rect);
    if (timestamp_ms_ > INT_MAX || !AddToSink()) return Error{"Error while adding frame"};
    if (pending_.disposal == Disposal::kBackground) {
      ClearRect(*current_, rect);
    } else if (pending_.disposal == Disposal::kRestorePrevious) {
      CopyRect(*previous_, *current_, rect);
    }
    WebPCopyPixels(current_.get(), previous_.get());
    timestamp_ms_ += pending_.duration_ms;
    ++frame_count_;
    pending_ = PendingFrame{};
    return {};
  }

  // libwebp's encoder encodes the frame's candidates as it is added: one full-canvas encoder at most at a
  // time, charged for the call (the parallel assembler charges its encodes itself).
  bool AddToSink() {
    if (assembler_ != nullptr || !lent_) return sink_->Add(*current_, static_cast<int>(timestamp_ms_));
    EncoderMemory memory(extra_.reservation(), &extra_.guard());
    const uint64_t pixels =
        uint64_t{static_cast<uint32_t>(canvas_width_)} * static_cast<uint32_t>(canvas_height_);
    const uint64_t bound = LosslessEncodeBytes(canvas_width_, canvas_height_, config_.thread_level > 0);
    if (EncoderGrowth growth = memory.Growth(); !growth(bound - std::min(bound, EncoderFloorBytes(pixels)))) {
      refusal_ = memory.refusal();
      return false;
    }
    return sink_->Add(*current_, static_cast<int>(timestamp_ms_));
  }

  // The first image fixes the canvas, the pictures, the background colour and the encoder.
  Result<void> StartCanvas(Rect& rect) {
    canvas_width_ = gif_->SWidth;
    canvas_height_ = gif_->SHeight;
    if (canvas_width_ == 0 || canvas_height_ == 0) {
      canvas_width_ = rect.width;
      canvas_height_ = rect.height;
      rect.left = 0;
      rect.top = 0;
    }
    if (canvas_width_ <= 0 || canvas_height_ <= 0) {
      return Error{"Invalid canvas dimension: width or height is not positive"};
    }
    // A few header bytes must not be able to claim gigabytes for the three canvas pictures.
    if (uint64_t{static_cast<uint32_t>(canvas_width_)} * static_cast<uint32_t>(canvas_height_) >
        kMaxSourcePixels) {
      return Error{"gif: canvas " + std::to_string(canvas_width_) + " x " + std::to_string(canvas_height_) +
                   " is larger than " + std::to_string(kMaxSourcePixels) + " pixels"};
    }
    frame_->width = canvas_width_;
    frame_->height = canvas_height_;
    frame_->use_argb = 1;
    if (!WebPPictureAlloc(frame_.get())) return Error{"WebPPictureAlloc error"};
    ClearRect(*frame_, Rect{0, 0, canvas_width_, canvas_height_});
    if (!WebPPictureCopy(frame_.get(), current_.get()) || !WebPPictureCopy(frame_.get(), previous_.get())) {
      return Error{"WebPPictureCopy error"};
    }
    options_.anim_params.bgcolor = BackgroundColor();
    if (parallel_ && ParallelAssembler::Covers(canvas_width_, canvas_height_, config_, options_)) {
      assembler_ = new ParallelAssembler(canvas_width_, canvas_height_, config_, options_, pool_, gone_,
                                         lent_ ? &extra_ : nullptr);
      sink_.reset(assembler_);
      return {};
    }
    auto encoder = std::make_unique<AnimEncoderSink>(canvas_width_, canvas_height_, config_, options_);
    if (!encoder->ok())
      return Error{"Error! Could not create encoder object. Possibly due to a memory error"};
    sink_ = std::move(encoder);
    return {};
  }

  // Runs during the first image, so pending_ is that image's graphic control: if its transparent
  // index is also the background index, the background is transparent. A missing colour map or an
  // index beyond it gives white and a warning, not an error.
  uint32_t BackgroundColor() const {
    const int index = gif_->SBackGroundColor;
    if (pending_.transparent_index != -1 && pending_.transparent_index == index) return kTransparent;
    const ColorMapObject* map = gif_->SColorMap;
    if (map == nullptr || map->Colors == nullptr || map->ColorCount <= 0 || index >= map->ColorCount) {
      logging::WriteRaw("GIF decode warning: invalid background color index. Assuming white background.\n");
      return kWhite;
    }
    const GifColorType& c = map->Colors[index];
    return OpaqueArgb(c.Red, c.Green, c.Blue);
  }

  Result<void> ReadExtension() {
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif_.get(), &code, &block) == GIF_ERROR) return Error{"DGifGetExtension error"};
    // An extension without data blocks has nothing to apply or skip.
    if (block == nullptr) return {};
    if (code == GRAPHICS_EXT_FUNC_CODE) {
      ApplyGraphicControl(block, pending_);
    } else if (code == APPLICATION_EXT_FUNC_CODE && IsLoopCountExtension(block)) {
      // ReadLoopCount advances the reader with its own block pointer. The local block stays
      // non-null, so the loop below still reads on to the terminator.
      auto loop_count = ReadLoopCount(gif_.get());
      if (!loop_count) return loop_count.error();
      loop_count_ = *loop_count;
      loop_count_read_ = true;
    }
    // The rest of the extension (XMP, ICC, comments, plain text, unknown codes) is skipped.
    while (block != nullptr) {
      if (DGifGetExtensionNext(gif_.get(), &block) == GIF_ERROR) return Error{"DGifGetExtensionNext error"};
    }
    return {};
  }

  Result<std::vector<uint8_t>> Finish() {
    if (!sink_) return Error{"WebPAnimEncoderAssemble error"};
    const std::optional<int> end =
        timestamp_ms_ <= INT_MAX ? std::optional<int>(static_cast<int>(timestamp_ms_)) : std::nullopt;
    const bool assembled = sink_->Assemble(end, *assembled_);
    if (assembler_ != nullptr && figures_ != nullptr) *figures_ = assembler_->figures();
    if (figures_ != nullptr) figures_->images = static_cast<unsigned long>(frame_count_);
    if (!assembled) return Error{"WebPAnimEncoderAssemble error"};
    if (loop_count_read_ && loop_count_ != 0) {
      if (auto written = WriteLoopCount(*assembled_, loop_count_); !written) return written.error();
    }
    return std::vector<uint8_t>(assembled_->bytes, assembled_->bytes + assembled_->size);
  }

  GifMemoryInput input_;
  WebPConfig config_;
  WebPAnimEncoderOptions options_;
  bool parallel_;
  ComputePool* pool_;
  const CancelSignal* gone_;
  ExtraMemory extra_;  // before sink_: the assembler's helpers give back into it as they end
  bool lent_;          // a budget lends extra_ (else the assembler reads ahead and helps unchecked)
  AssemblyFigures* figures_;
  std::optional<Error> refusal_;  // libwebp's encoder's memory went beyond the whole budget
  GifFilePtr gif_;
  OwnedPicture frame_, current_, previous_;
  std::vector<GifPixelType> rows_;
  std::unique_ptr<FrameSink> sink_;
  ParallelAssembler* assembler_ = nullptr;  // sink_, when it is the parallel assembler
  OwnedWebPData assembled_;
  int canvas_width_ = 0;
  int canvas_height_ = 0;
  int64_t timestamp_ms_ = 0;
  int frame_count_ = 0;
  PendingFrame pending_;
  int loop_count_ = 0;
  bool loop_count_read_ = false;
};

}  // namespace

Result<std::vector<uint8_t>> ConvertGifTuned(std::span<const uint8_t> gif, const EncoderTuning& tuning,
                                             const GifWork& work, AssemblyFigures* figures) {
  auto config = MakeEncoderConfig(tuning);
  if (!config) return config.error();
  auto options = MakeAnimationOptions();
  if (!options) return options.error();
  auto webp = GifConversion(gif, *config, *options, tuning.parallel, work, figures).Run();
  // What the conversion's encoders freed (they and libwebp's trial threads allocate from this thread's
  // arena: webp_worker_threads.h) goes back to the system before the request's reservation goes back.
  ReleaseThreadArena();
  return webp;
}

Result<std::vector<uint8_t>> ConvertGifTuned(std::span<const uint8_t> gif, const EncoderTuning& tuning,
                                             ComputePool* pool, AssemblyFigures* figures) {
  return ConvertGifTuned(gif, tuning, GifWork{.pool = pool}, figures);
}

Result<std::vector<uint8_t>> ConvertGif(std::span<const uint8_t> gif, ComputePool* pool) {
  return ConvertGifTuned(gif, {}, pool);
}

Result<std::vector<uint8_t>> ConvertGif(std::span<const uint8_t> gif, const GifWork& work) {
  return ConvertGifTuned(gif, {}, work);
}
