// Reads the pixels of one GIF image into its rectangle of the frame picture.
#pragma once

#include <gif_lib.h>
#include <webp/encode.h>

#include <cstdint>
#include <vector>

#include "models/animation/argb_canvas.h"

// Reads the current image's rows (interlaced or not) with `rows` as the one row buffer, maps them
// through the image's colour map (else the global one) and writes them into `rect` of `frame`; an
// index equal to `transparent_index` becomes transparent. Fails on a rectangle outside the picture
// (writing the sub-image line to standard error), a colour map without colours, an index past the
// colour map, or undecodable image data.
bool ReadFrame(GifFileType* gif, WebPPicture& frame, const Rect& rect, int transparent_index,
               std::vector<GifPixelType>& rows);
