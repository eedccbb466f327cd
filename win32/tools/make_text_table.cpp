// Build-host tool: writes the dialog's English texts from the translations file as a C++ table.
// The file is rewritten only when its text changes, so the compiler runs only then.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "dialog/translatable.h"
#include "win32/text_table.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_text_table TRANSLATIONS.ts OUTPUT.cpp\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::ostringstream ts;
  ts << in.rdbuf();
  if (!in) {
    std::fprintf(stderr, "make_text_table: cannot read %s\n", argv[1]);
    return 1;
  }
  std::string error;
  const auto messages =
      linkprobe::win32::ParseTsMessages(ts.str(), linkprobe::dialog::kTextContext, &error);
  if (!error.empty() || messages.empty()) {
    std::fprintf(stderr, "make_text_table: %s: %s\n", argv[1],
                 error.empty() ? "no translated texts" : error.c_str());
    return 1;
  }
  const std::string source = linkprobe::win32::TextTableSource(messages);
  {
    std::ifstream existing(argv[2], std::ios::binary);
    std::ostringstream old;
    old << existing.rdbuf();
    if (existing && old.str() == source) return 0;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << source;
  out.close();
  if (!out) {
    std::fprintf(stderr, "make_text_table: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
