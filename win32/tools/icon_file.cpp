#include "win32/tools/icon_file.h"

#include <zlib.h>

#include <array>
#include <cstdlib>
#include <limits>

namespace linkprobe::icon {

namespace {

constexpr int kMaxSize = 256;

uint32_t Be32(std::string_view b, std::size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3]));
}

std::optional<RgbaImage> Fail(std::string* error, const char* why) {
  if (error) *error = why;
  return std::nullopt;
}

uint8_t Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  return static_cast<uint8_t>(pb <= pc ? b : c);
}

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

std::size_t RowBytes(int size, int bits) {
  return static_cast<std::size_t>((size * bits + 31) / 32 * 4);
}

uint8_t Nearest(const std::vector<uint32_t>& palette, const uint8_t* rgba) {
  int best = 0;
  long best_distance = std::numeric_limits<long>::max();
  for (std::size_t i = 0; i < palette.size(); ++i) {
    const long dr = static_cast<long>(palette[i] >> 16 & 0xFF) - rgba[0];
    const long dg = static_cast<long>(palette[i] >> 8 & 0xFF) - rgba[1];
    const long db = static_cast<long>(palette[i] & 0xFF) - rgba[2];
    const long d = dr * dr + dg * dg + db * db;
    if (d < best_distance) {
      best_distance = d;
      best = static_cast<int>(i);
    }
  }
  return static_cast<uint8_t>(best);
}

std::vector<uint8_t> Dib(const IconImage& entry) {
  const int size = entry.image.size;
  const int bits = entry.bits;
  const std::vector<uint32_t>* palette = bits == 4   ? &Palette16()
                                         : bits == 8 ? &Palette256()
                                                     : nullptr;
  std::vector<uint8_t> out;
  Put32(out, 40);  // BITMAPINFOHEADER; the height counts the colour rows and the mask rows
  Put32(out, static_cast<uint32_t>(size));
  Put32(out, static_cast<uint32_t>(size * 2));
  Put16(out, 1);
  Put16(out, static_cast<uint32_t>(bits));
  Put32(out, 0);  // BI_RGB
  Put32(out, static_cast<uint32_t>((RowBytes(size, bits) + RowBytes(size, 1)) * size));
  for (int i = 0; i < 4; ++i) Put32(out, 0);
  if (palette) {
    for (uint32_t colour : *palette) Put32(out, colour);  // RGBQUAD: blue, green, red, 0
  }
  const auto pixel = [&](int x, int y) {
    return &entry.image.rgba[(static_cast<std::size_t>(y) * size + x) * 4];
  };
  for (int y = size - 1; y >= 0; --y) {
    std::vector<uint8_t> row(RowBytes(size, bits), 0);
    for (int x = 0; x < size; ++x) {
      const uint8_t* p = pixel(x, y);
      if (bits == 32) {
        row[x * 4 + 0] = p[2];
        row[x * 4 + 1] = p[1];
        row[x * 4 + 2] = p[0];
        row[x * 4 + 3] = p[3];
      } else {
        const uint8_t index = p[3] < 128 ? 0 : Nearest(*palette, p);
        if (bits == 8) {
          row[x] = index;
        } else {
          row[x / 2] |= static_cast<uint8_t>(x % 2 ? index : index << 4);
        }
      }
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  // The AND mask: set where the pixel is transparent. The 32-bit image's alpha decides on its
  // own; its mask says the same for readers that ignore alpha.
  for (int y = size - 1; y >= 0; --y) {
    std::vector<uint8_t> row(RowBytes(size, 1), 0);
    for (int x = 0; x < size; ++x) {
      if (pixel(x, y)[3] < 128) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

}  // namespace

std::optional<RgbaImage> DecodePng(std::string_view bytes, std::string* error) {
  static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  if (bytes.substr(0, 8) != kSignature) return Fail(error, "not a PNG file");
  std::size_t at = 8;
  int size = 0;
  std::string compressed;
  bool header = false, end = false;
  while (!end) {
    if (bytes.size() - at < 12) return Fail(error, "truncated chunk");
    const uint32_t length = Be32(bytes, at);
    if (length > bytes.size() - at - 12) return Fail(error, "chunk longer than the file");
    const std::string_view type = bytes.substr(at + 4, 4);
    const std::string_view data = bytes.substr(at + 8, length);
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + at + 4), length + 4));
    if (crc != Be32(bytes, at + 8 + length)) return Fail(error, "chunk checksum mismatch");
    at += 12 + length;
    if (type == "IHDR") {
      if (length != 13) return Fail(error, "bad header chunk");
      const uint32_t width = Be32(data, 0), height = Be32(data, 4);
      if (width != height || width == 0 || width > kMaxSize) {
        return Fail(error, "not a square image of 1 to 256 pixels");
      }
      if (data[8] != 8 || data[9] != 6 || data[10] != 0 || data[11] != 0 || data[12] != 0) {
        return Fail(error, "not 8-bit RGBA without interlacing");
      }
      size = static_cast<int>(width);
      header = true;
    } else if (type == "IDAT") {
      if (!header) return Fail(error, "image data before the header");
      compressed.append(data);
    } else if (type == "IEND") {
      end = true;
    } else if ((static_cast<uint8_t>(type[0]) & 0x20) == 0) {
      return Fail(error, "unknown critical chunk");
    }
  }
  if (!header) return Fail(error, "no header chunk");
  const std::size_t stride = static_cast<std::size_t>(size) * 4;
  std::vector<uint8_t> raw((stride + 1) * size);
  uLongf raw_length = raw.size();
  if (uncompress(raw.data(), &raw_length, reinterpret_cast<const Bytef*>(compressed.data()),
                 compressed.size()) != Z_OK ||
      raw_length != raw.size()) {
    return Fail(error, "image data does not inflate to the image's size");
  }
  RgbaImage image{size, std::vector<uint8_t>(stride * size)};
  for (int y = 0; y < size; ++y) {
    const uint8_t filter = raw[y * (stride + 1)];
    const uint8_t* in = &raw[y * (stride + 1) + 1];
    uint8_t* out = &image.rgba[y * stride];
    const uint8_t* up = y > 0 ? out - stride : nullptr;
    for (std::size_t i = 0; i < stride; ++i) {
      const int a = i >= 4 ? out[i - 4] : 0;
      const int b = up ? up[i] : 0;
      const int c = up && i >= 4 ? up[i - 4] : 0;
      int predicted = 0;
      switch (filter) {
        case 0:
          break;
        case 1:
          predicted = a;
          break;
        case 2:
          predicted = b;
          break;
        case 3:
          predicted = (a + b) / 2;
          break;
        case 4:
          predicted = Paeth(a, b, c);
          break;
        default:
          return Fail(error, "unknown row filter");
      }
      out[i] = static_cast<uint8_t>(in[i] + predicted);
    }
  }
  return image;
}

const std::vector<uint32_t>& Palette16() {
  static const std::vector<uint32_t> palette = {
      0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
      0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
  return palette;
}

const std::vector<uint32_t>& Palette256() {
  static const std::vector<uint32_t> palette = [] {
    std::vector<uint32_t> p = Palette16();
    for (uint32_t r = 0; r < 6; ++r) {
      for (uint32_t g = 0; g < 6; ++g) {
        for (uint32_t b = 0; b < 6; ++b) p.push_back(r * 51 << 16 | g * 51 << 8 | b * 51);
      }
    }
    for (uint32_t i = 1; i <= 24; ++i) {
      const uint32_t v = i * 255 / 25;
      p.push_back(v << 16 | v << 8 | v);
    }
    return p;
  }();
  return palette;
}

std::vector<uint8_t> WriteIco(const std::vector<IconImage>& images) {
  std::vector<std::vector<uint8_t>> dibs;
  for (const IconImage& image : images) dibs.push_back(Dib(image));
  std::vector<uint8_t> ico;
  Put16(ico, 0);
  Put16(ico, 1);  // an icon
  Put16(ico, static_cast<uint32_t>(images.size()));
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    const int size = images[i].image.size;
    ico.push_back(static_cast<uint8_t>(size >= 256 ? 0 : size));
    ico.push_back(static_cast<uint8_t>(size >= 256 ? 0 : size));
    ico.push_back(static_cast<uint8_t>(images[i].bits == 4 ? 16 : 0));  // colours, below 256
    ico.push_back(0);
    Put16(ico, 1);
    Put16(ico, static_cast<uint32_t>(images[i].bits));
    Put32(ico, static_cast<uint32_t>(dibs[i].size()));
    Put32(ico, offset);
    offset += static_cast<uint32_t>(dibs[i].size());
  }
  for (const auto& dib : dibs) ico.insert(ico.end(), dib.begin(), dib.end());
  return ico;
}

}  // namespace linkprobe::icon
