// Build-host tool: packs the application icon's PNG renderings (linkprobe-<size>.png in the
// given folder, rendered from packaging/linkprobe.svg) into the .ico of the icon resource:
// 32-bit images of 16, 24, 32, 48 and 256 pixels, and 16- and 256-colour images of 16, 32
// and 48 pixels for displays and readers without alpha.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "win32/tools/icon_file.h"

namespace {

constexpr std::streamsize kMaxPngBytes = 4 << 20;

bool ReadFile(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(kMaxPngBytes + 1, '\0');
  in.read(bytes->data(), kMaxPngBytes + 1);
  if (in.bad() || in.gcount() > kMaxPngBytes) return false;
  bytes->resize(static_cast<std::size_t>(in.gcount()));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_app_icon OUTPUT.ico PNG_FOLDER\n");
    return 2;
  }
  struct Wanted {
    int size;
    std::vector<int> bits;
  };
  const Wanted wanted[] = {
      {16, {4, 8, 32}}, {24, {32}}, {32, {4, 8, 32}}, {48, {4, 8, 32}}, {256, {32}}};
  std::vector<linkprobe::icon::IconImage> images;
  for (const Wanted& w : wanted) {
    const std::string path = std::string(argv[2]) + "/linkprobe-" + std::to_string(w.size) + ".png";
    std::string bytes, error;
    if (!ReadFile(path, &bytes)) {
      std::fprintf(stderr, "make_app_icon: cannot read %s\n", path.c_str());
      return 1;
    }
    auto image = linkprobe::icon::DecodePng(bytes, &error);
    if (!image || image->size != w.size) {
      std::fprintf(stderr, "make_app_icon: %s: %s\n", path.c_str(),
                   image ? "not the size its name says" : error.c_str());
      return 1;
    }
    for (int bits : w.bits) images.push_back({*image, bits});
  }
  const std::vector<uint8_t> ico = linkprobe::icon::WriteIco(images);
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(ico.data()), static_cast<std::streamsize>(ico.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "make_app_icon: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
