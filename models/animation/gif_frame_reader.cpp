#include "models/animation/gif_frame_reader.h"

#include <cstdio>

#include "platform/core/log.h"

namespace {

// Maps one row of colour indices into ARGB words; with no colour map the row stays as it is.
bool MapRow(const GifPixelType* indices, int width, const ColorMapObject* map, int transparent_index,
            uint32_t* out) {
  if (map == nullptr) return true;
  if (map->Colors == nullptr || map->ColorCount <= 0) return false;
  for (int x = 0; x < width; ++x) {
    const int index = indices[x];
    if (index == transparent_index) {
      out[x] = kTransparent;
    } else if (index < map->ColorCount) {
      const GifColorType& c = map->Colors[index];
      out[x] = OpaqueArgb(c.Red, c.Green, c.Blue);
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

bool ReadFrame(GifFileType* gif, WebPPicture& frame, const Rect& rect, int transparent_index,
               std::vector<GifPixelType>& rows) {
  // The view owns no memory: it only checks the rectangle and gives its first pixel and stride.
  WebPPicture view;
  if (!WebPPictureView(&frame, rect.left, rect.top, rect.width, rect.height, &view)) {
    char line[128];
    std::snprintf(line, sizeof line, "Sub-image %dx%d at position %d,%d is invalid!\n", rect.width,
                  rect.height, rect.left, rect.top);
    logging::WriteRaw(line);
    return false;
  }
  const ColorMapObject* map = gif->Image.ColorMap ? gif->Image.ColorMap : gif->SColorMap;
  if (rows.size() < static_cast<size_t>(rect.width)) rows.resize(rect.width);

  auto read_row = [&](int y) {
    if (DGifGetLine(gif, rows.data(), rect.width) == GIF_ERROR) return false;
    return MapRow(rows.data(), rect.width, map, transparent_index,
                  view.argb + static_cast<size_t>(y) * view.argb_stride);
  };
  if (gif->Image.Interlace) {
    // Four passes: every 8th row from 0, every 8th from 4, every 4th from 2, every 2nd from 1.
    constexpr int kStart[] = {0, 4, 2, 1};
    constexpr int kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
      for (int y = kStart[pass]; y < rect.height; y += kStep[pass]) {
        if (!read_row(y)) return false;
      }
    }
  } else {
    for (int y = 0; y < rect.height; ++y) {
      if (!read_row(y)) return false;
    }
  }
  return true;
}
