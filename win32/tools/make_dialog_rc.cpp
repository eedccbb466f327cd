// Build-host tool: writes dialog template 102 as a resource script. The file is rewritten only
// when its text changes, so the resource compiler runs only then.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "dialog/dialog_template.h"
#include "win32/dialog_rc.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_dialog_rc OUTPUT.rc\n");
    return 2;
  }
  const std::string script =
      linkprobe::win32::DialogResourceScript(linkprobe::dialog::Template102(), 102);
  {
    std::ifstream existing(argv[1], std::ios::binary);
    std::ostringstream old;
    old << existing.rdbuf();
    if (existing && old.str() == script) return 0;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << script;
  out.close();
  if (!out) {
    std::fprintf(stderr, "make_dialog_rc: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
