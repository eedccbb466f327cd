// The Windows icon packer: the .ico it makes from the SVG's renderings, read back as Windows
// reads it, and PNG files it must refuse.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>

#include "win32/tools/icon_file.h"

namespace linkprobe::icon {
namespace {

std::string ReadRendering(int size) {
  std::ifstream in(std::string(LINKPROBE_ICON_DIR) + "/linkprobe-" + std::to_string(size) + ".png",
                   std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

uint32_t Le(const std::vector<uint8_t>& b, std::size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b.at(at + i);
  return v;
}

TEST(AppIconTest, RenderingsDecodeToTheTile) {
  std::string error;
  const auto image = DecodePng(ReadRendering(48), &error);
  ASSERT_TRUE(image) << error;
  ASSERT_EQ(image->size, 48);
  auto at = [&](int x, int y) { return &image->rgba[(y * 48 + x) * 4]; };
  EXPECT_EQ(at(0, 0)[3], 0);  // outside the rounded tile
  // Inside the tile, above the signal arcs: the tile's blue, opaque.
  EXPECT_EQ(at(24, 6)[0], 0x1f);
  EXPECT_EQ(at(24, 6)[1], 0x5f);
  EXPECT_EQ(at(24, 6)[2], 0xa8);
  EXPECT_EQ(at(24, 6)[3], 255);
}

// Reads every image of the .ico back: its directory entry, its DIB header, its pixels through
// the palette and its AND mask, against the PNG it came from.
TEST(AppIconTest, IcoHoldsEveryImageAsWindowsReadsIt) {
  std::map<int, RgbaImage> renderings;
  std::vector<IconImage> wanted;
  for (auto [size, bits] : std::vector<std::pair<int, int>>{
           {16, 4}, {16, 8}, {16, 32}, {32, 4}, {48, 8}, {48, 32}, {256, 32}}) {
    std::string error;
    auto image = DecodePng(ReadRendering(size), &error);
    ASSERT_TRUE(image) << size << ": " << error;
    renderings[size] = *image;
    wanted.push_back({*image, bits});
  }
  const std::vector<uint8_t> ico = WriteIco(wanted);
  ASSERT_EQ(Le(ico, 0, 2), 0u);
  ASSERT_EQ(Le(ico, 2, 2), 1u);
  ASSERT_EQ(Le(ico, 4, 2), wanted.size());
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    const std::size_t entry = 6 + 16 * i;
    const int size = wanted[i].image.size, bits = wanted[i].bits;
    SCOPED_TRACE(std::to_string(size) + " px, " + std::to_string(bits) + " bits");
    EXPECT_EQ(ico[entry], size == 256 ? 0 : size);
    EXPECT_EQ(ico[entry + 1], size == 256 ? 0 : size);
    EXPECT_EQ(ico[entry + 2], bits == 4 ? 16 : 0);
    EXPECT_EQ(Le(ico, entry + 6, 2), static_cast<uint32_t>(bits));
    const uint32_t length = Le(ico, entry + 8, 4), offset = Le(ico, entry + 12, 4);
    ASSERT_LE(static_cast<std::size_t>(offset) + length, ico.size());
    EXPECT_EQ(Le(ico, offset, 4), 40u);
    EXPECT_EQ(Le(ico, offset + 4, 4), static_cast<uint32_t>(size));
    EXPECT_EQ(Le(ico, offset + 8, 4), static_cast<uint32_t>(2 * size));
    EXPECT_EQ(Le(ico, offset + 14, 2), static_cast<uint32_t>(bits));
    const std::size_t colours = bits == 32 ? 0 : 1u << bits;
    const std::size_t xor_row = (size * bits + 31) / 32 * 4, and_row = (size + 31) / 32 * 4;
    const std::size_t pixels = offset + 40 + 4 * colours;
    ASSERT_EQ(40 + 4 * colours + (xor_row + and_row) * size, length);
    const std::vector<uint32_t>& palette = bits == 4 ? Palette16() : Palette256();
    int mismatches = 0;
    for (int y = 0; y < size; ++y) {
      const std::size_t row = pixels + (size - 1 - y) * xor_row;
      const std::size_t mask = pixels + xor_row * size + (size - 1 - y) * and_row;
      for (int x = 0; x < size; ++x) {
        const uint8_t* source = &renderings[size].rgba[(y * size + x) * 4];
        const bool transparent = ico[mask + x / 8] & (0x80 >> (x % 8));
        if (transparent != (source[3] < 128)) ++mismatches;
        if (bits == 32) {
          const uint8_t* bgra = &ico[row + x * 4];
          if (bgra[0] != source[2] || bgra[1] != source[1] || bgra[2] != source[0] ||
              bgra[3] != source[3]) {
            ++mismatches;
          }
          continue;
        }
        if (transparent) continue;
        const uint32_t index =
            bits == 8 ? ico[row + x] : (x % 2 ? ico[row + x / 2] & 0xF : ico[row + x / 2] >> 4);
        const uint32_t colour = Le(ico, offset + 40 + 4 * index, 4);
        EXPECT_EQ(colour, palette.at(index));
        // The palette colour is the nearest one: no entry is closer to the source pixel.
        auto distance = [&](uint32_t c) {
          const int dr = static_cast<int>(c >> 16 & 0xFF) - source[0];
          const int dg = static_cast<int>(c >> 8 & 0xFF) - source[1];
          const int db = static_cast<int>(c & 0xFF) - source[2];
          return dr * dr + dg * dg + db * db;
        };
        for (uint32_t other : palette) {
          if (distance(other) < distance(colour)) {
            ++mismatches;
            break;
          }
        }
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

// Replaces a chunk's payload bytes and mends its checksum, so that only the change counts.
std::string WithHeaderByte(std::string png, std::size_t offset, char value) {
  png[16 + offset] = value;  // IHDR's data starts after the signature, length and type
  const uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17);
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
  return png;
}

TEST(AppIconTest, DamagedPngsAreRefused) {
  const std::string good = ReadRendering(16);
  std::string error;
  ASSERT_TRUE(DecodePng(good, &error)) << error;
  std::string flipped_pixel_data = good;
  flipped_pixel_data[good.size() - 20] ^= 0x5a;  // inside the last IDAT, checksum now wrong
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"not a PNG", "GIF89a" + good.substr(6)},
      {"truncated", good.substr(0, good.size() / 2)},
      {"checksum", flipped_pixel_data},
      {"paletted", WithHeaderByte(good, 9, 3)},
      {"16-bit", WithHeaderByte(good, 8, 16)},
      {"interlaced", WithHeaderByte(good, 12, 1)},
      {"not square", WithHeaderByte(good, 7, 17)},
      {"too large", WithHeaderByte(WithHeaderByte(good, 2, 1), 6, 1)},
  };
  for (const auto& c : cases) {
    error.clear();
    EXPECT_FALSE(DecodePng(c.bytes, &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
}

}  // namespace
}  // namespace linkprobe::icon
