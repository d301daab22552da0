// ARGB WebPPictures of the canvas size and the pixel operations that compose GIF frames on them. A pixel
// is a 32-bit word: alpha in the top byte, then red, green, blue; transparent is 0.
#pragma once

#include <webp/encode.h>

#include <compare>
#include <cstdint>

inline constexpr uint32_t kTransparent = 0x00000000;
inline constexpr uint32_t kWhite = 0xFFFFFFFF;

inline constexpr uint32_t OpaqueArgb(uint8_t r, uint8_t g, uint8_t b) {
  return 0xFF000000u | uint32_t{r} << 16 | uint32_t{g} << 8 | b;
}

struct Rect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;

  friend auto operator<=>(const Rect&, const Rect&) = default;
};

// A WebPPicture initialised on construction and freed on destruction (WebPPictureFree is safe on a
// picture that was never allocated).
class OwnedPicture {
 public:
  OwnedPicture() { WebPPictureInit(&picture_); }
  ~OwnedPicture() { WebPPictureFree(&picture_); }
  OwnedPicture(const OwnedPicture&) = delete;
  OwnedPicture& operator=(const OwnedPicture&) = delete;

  WebPPicture* get() { return &picture_; }
  WebPPicture& operator*() { return picture_; }
  WebPPicture* operator->() { return &picture_; }

 private:
  WebPPicture picture_;
};

// Sets every pixel of `rect` (which lies inside `picture`) to transparent.
void ClearRect(WebPPicture& picture, const Rect& rect);

// Every pixel of `rect` in `frame` whose alpha is not 0 replaces the same pixel of `canvas`; both
// pictures have the same size and `rect` lies inside them.
void BlendRect(const WebPPicture& frame, WebPPicture& canvas, const Rect& rect);

// Copies `rect` of `from` into the same place of `to` (same size pictures).
void CopyRect(const WebPPicture& from, WebPPicture& to, const Rect& rect);
