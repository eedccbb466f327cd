// Build-host code of the Windows icon: reads the PNG renderings of the application icon and
// packs them into an .ico file with the images the icon resource is expected to hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace linkprobe::icon {

// A square image of straight (not premultiplied) RGBA pixels, rows from the top.
struct RgbaImage {
  int size = 0;
  std::vector<uint8_t> rgba;  // size * size * 4
};

// Decodes a PNG as rsvg-convert writes it: 8 bits per channel, RGBA, not interlaced, square,
// at most 256 pixels. Anything else, or a damaged file, gives nullopt and a reason.
std::optional<RgbaImage> DecodePng(std::string_view bytes, std::string* error);

// The palettes of the paletted images: the 16 colours of the standard VGA palette, and those
// 16 followed by a 6x6x6 colour cube and 24 greys.
const std::vector<uint32_t>& Palette16();
const std::vector<uint32_t>& Palette256();

// One image of the icon file: its PNG rendering and the bits per pixel to store (4, 8 or 32).
struct IconImage {
  RgbaImage image;
  int bits = 32;
};

// The .ico file: one directory entry per image, each a DIB (BITMAPINFOHEADER, palette, colour
// rows from the bottom, AND mask). Paletted images take the nearest palette colour and are
// transparent where alpha is under half; 32-bit images keep their alpha.
std::vector<uint8_t> WriteIco(const std::vector<IconImage>& images);

}  // namespace linkprobe::icon
