// Build-host tool: draws the application icon (a bridge box under two signal arcs on a blue
// tile, as the Qt dialog's icon) and writes it as an .ico file with 32-bit images of 16, 24,
// 32, 48 and 256 pixels.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

namespace {

struct Rgba {
  double r, g, b, a;
};

// Whether the point (x, y) in unit coordinates lies in a rounded rectangle.
bool InRoundedRect(double x, double y, double left, double top, double width, double height,
                   double radius) {
  if (x < left || y < top || x > left + width || y > top + height) return false;
  const double cx = std::fmin(std::fmax(x, left + radius), left + width - radius);
  const double cy = std::fmin(std::fmax(y, top + radius), top + height - radius);
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
}

// The icon's colour at a point in unit coordinates (0..1, y downwards).
Rgba Sample(double x, double y) {
  const Rgba blue{0x1f / 255.0, 0x5f / 255.0, 0xa8 / 255.0, 1};
  const Rgba white{1, 1, 1, 1};
  const Rgba green{0x3c / 255.0, 0xc8 / 255.0, 0x5a / 255.0, 1};
  if (!InRoundedRect(x, y, 0.04, 0.04, 0.92, 0.92, 0.18)) return {0, 0, 0, 0};
  const double dx = x - 0.32, dy = y - 0.67;
  if (dx * dx + dy * dy <= 0.045 * 0.045) return green;
  if (InRoundedRect(x, y, 0.2, 0.56, 0.6, 0.22, 0.05)) return white;
  // Two arcs above the box, centred at (0.5, 0.46), opening upwards over 90 degrees.
  const double ax = x - 0.5, ay = 0.46 - y;
  const double r = std::sqrt(ax * ax + ay * ay);
  if (ay > 0 && std::fabs(ax) <= ay) {
    for (int i = 1; i <= 2; ++i) {
      if (std::fabs(r - 0.12 * i) <= 0.035) return white;
    }
  }
  return blue;
}

// One image: BGRA rows from the bottom up, 4 x 4 samples per pixel.
std::vector<uint8_t> Pixels(int size) {
  std::vector<uint8_t> bgra(static_cast<std::size_t>(size) * size * 4);
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      Rgba sum{0, 0, 0, 0};
      for (int sy = 0; sy < 4; ++sy) {
        for (int sx = 0; sx < 4; ++sx) {
          const Rgba c = Sample((px + (sx + 0.5) / 4) / size, (py + (sy + 0.5) / 4) / size);
          sum = {sum.r + c.r * c.a, sum.g + c.g * c.a, sum.b + c.b * c.a, sum.a + c.a};
        }
      }
      // Colours were summed weighted by coverage: divide by the coverage for straight colour.
      const std::size_t at = (static_cast<std::size_t>(size - 1 - py) * size + px) * 4;
      auto channel = [&](double v) {
        return static_cast<uint8_t>(std::lround(sum.a > 0 ? std::fmin(1.0, v / sum.a) * 255 : 0));
      };
      bgra[at + 0] = channel(sum.b);
      bgra[at + 1] = channel(sum.g);
      bgra[at + 2] = channel(sum.r);
      bgra[at + 3] = static_cast<uint8_t>(std::lround(sum.a / 16 * 255));
    }
  }
  return bgra;
}

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_app_icon OUTPUT.ico\n");
    return 2;
  }
  const int sizes[] = {16, 24, 32, 48, 256};
  std::vector<std::vector<uint8_t>> images;
  for (int size : sizes) {
    std::vector<uint8_t> image;
    Put32(image, 40);  // BITMAPINFOHEADER: the height counts the colour and the mask rows
    Put32(image, static_cast<uint32_t>(size));
    Put32(image, static_cast<uint32_t>(size * 2));
    Put16(image, 1);
    Put16(image, 32);
    for (int i = 0; i < 6; ++i) Put32(image, 0);
    const std::vector<uint8_t> pixels = Pixels(size);
    image.insert(image.end(), pixels.begin(), pixels.end());
    // The AND mask, all zero (the alpha channel decides), rows padded to 32 bits.
    image.insert(image.end(), static_cast<std::size_t>((size + 31) / 32 * 4 * size), 0);
    images.push_back(std::move(image));
  }
  std::vector<uint8_t> ico;
  Put16(ico, 0);
  Put16(ico, 1);  // an icon
  Put16(ico, static_cast<uint32_t>(images.size()));
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    ico.push_back(static_cast<uint8_t>(sizes[i] >= 256 ? 0 : sizes[i]));
    ico.push_back(static_cast<uint8_t>(sizes[i] >= 256 ? 0 : sizes[i]));
    ico.push_back(0);  // no palette
    ico.push_back(0);
    Put16(ico, 1);
    Put16(ico, 32);
    Put32(ico, static_cast<uint32_t>(images[i].size()));
    Put32(ico, offset);
    offset += static_cast<uint32_t>(images[i].size());
  }
  for (const auto& image : images) ico.insert(ico.end(), image.begin(), image.end());
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(ico.data()), static_cast<std::streamsize>(ico.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "make_app_icon: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
