// Random decoded pictures of every storage kind, with chosen alpha patterns, for comparing resamplers.
#pragma once

#include <random>

#include "models/picture/picture.h"

// kBands: bands of fully opaque rows between bands with holes, so that some rows (and groups of rows) are
// opaque and others are not.
enum class AlphaPattern { kOpaque, kRandom, kHoles, kMostlyClear, kBands };

// The storage kinds a decoder can produce, YCbCr at each subsampling.
struct KindCase {
  PictureKind kind;
  ChromaSubsampling subsampling = ChromaSubsampling::k444;
};
inline constexpr KindCase kAllKinds[] = {
    {PictureKind::kRGBA8},
    {PictureKind::kRGBA16},
    {PictureKind::kRGBA8Premultiplied},
    {PictureKind::kRGBA16Premultiplied},
    {PictureKind::kGray8},
    {PictureKind::kGray16},
    {PictureKind::kPalette},
    {PictureKind::kCMYK},
    {PictureKind::kYCbCr, ChromaSubsampling::k444},
    {PictureKind::kYCbCr, ChromaSubsampling::k422},
    {PictureKind::kYCbCr, ChromaSubsampling::k420},
    {PictureKind::kYCbCr, ChromaSubsampling::k440},
    {PictureKind::kYCbCr, ChromaSubsampling::k411},
    {PictureKind::kYCbCr, ChromaSubsampling::k410},
};

// Alpha patterns apply to the kinds that carry alpha (RGBA kinds and palette entries).
Picture RandomPicture(std::mt19937& rng, KindCase kind, int width, int height, AlphaPattern alpha);
