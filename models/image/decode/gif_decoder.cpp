// The first frame of a GIF through giflib, read record by record from memory. Later frames are never
// read: the frame is complete once its last line is in.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "models/image/decode/format_decoders.h"
#include "models/picture/picture_limits.h"

namespace {

// The read position in the caller's data. pos never passes data.size(), which keeps the
// subtraction in ReadBytes from wrapping.
struct GifInput {
  std::span<const uint8_t> data;
  size_t pos = 0;
};

// The callback giflib pulls its input through. Near the end it returns fewer bytes than asked, and
// giflib takes the short count as a read error.
int ReadBytes(GifFileType* gif, GifByteType* out, int length) {
  auto* in = static_cast<GifInput*>(gif->UserData);
  // Tested before the cast to size_t, which would make a negative length huge.
  if (length <= 0) return 0;
  const size_t n = std::min(static_cast<size_t>(length), in->data.size() - in->pos);
  std::memcpy(out, in->data.data() + in->pos, n);
  in->pos += n;
  return static_cast<int>(n);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    // The close error is dropped, because the decode's result is already settled by then.
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

Error GifError(int code) {
  const char* text = GifErrorString(code);
  // giflib returns null for a code it has no text for, so the number is shown instead.
  return Error{std::string("gif: ") + (text ? text : "error " + std::to_string(code))};
}

// The transparent index of a graphic control extension, if it sets one.
std::optional<uint8_t> TransparentIndexOf(const GifByteType* block) {
  // Byte 0 is the block's length and the payload follows: flags in byte 1, the index in byte 4,
  // hence at least 4 payload bytes.
  if (block == nullptr || block[0] < 4) return std::nullopt;
  if ((block[1] & 0x01) == 0) return std::nullopt;
  return block[4];
}

// Must follow directly on an image descriptor record. The picture has the frame's size, not the
// screen's.
Result<Picture> ReadFrame(GifFileType* gif, std::optional<uint8_t> transparent) {
  if (DGifGetImageDesc(gif) == GIF_ERROR) return GifError(gif->Error);
  const GifImageDesc& desc = gif->Image;
  // The sums are taken in 64 bits so they cannot overflow. A frame 10 wide at Left 95 fails on a
  // screen 100 wide.
  if (desc.Left < 0 || desc.Top < 0 || desc.Width < 0 || desc.Height < 0 ||
      int64_t{desc.Left} + desc.Width > gif->SWidth || int64_t{desc.Top} + desc.Height > gif->SHeight) {
    return Error{"gif: frame " + std::to_string(desc.Width) + " x " + std::to_string(desc.Height) + " at (" +
                 std::to_string(desc.Left) + ", " + std::to_string(desc.Top) +
                 ") lies outside the screen of " + std::to_string(gif->SWidth) + " x " +
                 std::to_string(gif->SHeight)};
  }
  if (auto error =
          CheckPictureSize("gif", static_cast<uint64_t>(desc.Width), static_cast<uint64_t>(desc.Height)))
    return *error;
  // A frame's own colour table takes precedence over the shared one.
  const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
  if (map == nullptr || map->Colors == nullptr) return Error{"gif: the frame has no colour table"};

  std::vector<Rgba8> entries;
  for (int i = 0; i < std::min(map->ColorCount, 256); ++i) {
    entries.push_back({map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue, 255});
  }
  Picture p = Picture::Paletted(desc.Width, desc.Height, entries);
  // Done after the table is copied, so it replaces the entry's colour as well as its alpha.
  if (transparent) p.palette()[*transparent] = Rgba8{0, 0, 0, 0};

  if (desc.Interlace) {
    // Rows arrive in four passes: every 8th from 0, every 8th from 4, every 4th from 2, every 2nd from 1.
    constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
    // With 10 rows the passes fill 0 and 8, then 4, then 2 and 6, then 1, 3, 5, 7 and 9, so each
    // row is written once.
    for (int pass = 0; pass < 4; ++pass) {
      for (int y = kStart[pass]; y < desc.Height; y += kStep[pass]) {
        if (DGifGetLine(gif, p.row(y), desc.Width) == GIF_ERROR) return GifError(gif->Error);
      }
    }
  } else {
    for (int y = 0; y < desc.Height; ++y) {
      if (DGifGetLine(gif, p.row(y), desc.Width) == GIF_ERROR) return GifError(gif->Error);
    }
  }
  return p;
}

}  // namespace

Result<Picture> DecodeGif(std::span<const uint8_t> data) {
  // giflib keeps a pointer to input, so it is declared before the handle and destroyed after it.
  GifInput input{data, 0};
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&input, ReadBytes, &error));
  if (!gif) return GifError(error);

  std::optional<uint8_t> transparent;
  // Every record consumes input, so the loop ends at the latest when the data does.
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return GifError(gif->Error);
    switch (type) {
      case IMAGE_DESC_RECORD_TYPE:
        return ReadFrame(gif.get(), transparent);
      case EXTENSION_RECORD_TYPE: {
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) return GifError(gif->Error);
        // The last such extension before the image decides; one without the flag clears an earlier
        // index.
        if (code == GRAPHICS_EXT_FUNC_CODE) transparent = TransparentIndexOf(block);
        // The remaining sub-blocks must be read up to the null that ends them, or the next record
        // would be looked for in the middle of the extension.
        while (block != nullptr) {
          if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) return GifError(gif->Error);
        }
        break;
      }
      case TERMINATE_RECORD_TYPE:
        return Error{"gif: the file holds no image"};
      default:
        return Error{"gif: unknown record type"};
    }
  }
}
