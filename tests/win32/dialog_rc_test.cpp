// The generated resource script of dialog template 102 against the template table: every
// control with its id, window class, text, place, size and styles, and the dialog's frame.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dialog/dialog_template.h"
#include "win32/dialog_rc.h"

namespace linkprobe::win32 {
namespace {

using dialog::ControlKind;

struct RcControl {
  std::string text;
  int id = 0;
  std::string window_class;
  std::set<std::string> styles;
  int x = 0, y = 0, width = 0, height = 0;
};

struct RcDialog {
  std::string header;  // "102 DIALOGEX 0, 0, W, H"
  std::set<std::string> styles;
  std::string exstyle;
  std::string caption;
  std::string font;
  std::vector<RcControl> controls;
  bool utf8 = false;
};

std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r");
  const auto e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// Reads a resource-script string starting at `pos` (at its opening quote); "" is a quote.
std::string ReadQuoted(const std::string& line, std::size_t& pos) {
  EXPECT_EQ(line.at(pos), '"') << line;
  std::string out;
  for (++pos; pos < line.size(); ++pos) {
    if (line[pos] == '"') {
      if (pos + 1 < line.size() && line[pos + 1] == '"') {
        out += '"';
        ++pos;
        continue;
      }
      ++pos;
      break;
    }
    out += line[pos];
  }
  return out;
}

std::vector<std::string> SplitFields(const std::string& text, char sep) {
  std::vector<std::string> fields;
  std::stringstream in(text);
  std::string field;
  while (std::getline(in, field, sep)) fields.push_back(Trim(field));
  return fields;
}

std::set<std::string> StyleSet(const std::string& expression) {
  std::set<std::string> styles;
  for (const std::string& s : SplitFields(expression, '|')) styles.insert(s);
  return styles;
}

RcDialog ParseScript(const std::string& script) {
  RcDialog dialog;
  std::istringstream in(script);
  std::string line;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line == "#pragma code_page(65001)") dialog.utf8 = true;
    if (line.find("DIALOGEX") != std::string::npos) dialog.header = line;
    if (line.rfind("STYLE ", 0) == 0) dialog.styles = StyleSet(line.substr(6));
    if (line.rfind("EXSTYLE ", 0) == 0) dialog.exstyle = line.substr(8);
    if (line.rfind("CAPTION ", 0) == 0) {
      std::size_t pos = 8;
      dialog.caption = ReadQuoted(line, pos);
    }
    if (line.rfind("FONT ", 0) == 0) dialog.font = line.substr(5);
    if (line.rfind("CONTROL ", 0) != 0) continue;
    RcControl c;
    std::size_t pos = 8;
    c.text = ReadQuoted(line, pos);
    // The rest: , id, "class", styles, x, y, width, height
    std::vector<std::string> f = SplitFields(line.substr(pos), ',');
    if (f.size() != 8 || !f[0].empty()) {
      ADD_FAILURE() << "malformed CONTROL line: " << line;
      continue;
    }
    c.id = std::stoi(f[1]);
    std::size_t class_pos = 0;
    c.window_class = ReadQuoted(f[2], class_pos);
    c.styles = StyleSet(f[3]);
    c.x = std::stoi(f[4]);
    c.y = std::stoi(f[5]);
    c.width = std::stoi(f[6]);
    c.height = std::stoi(f[7]);
    dialog.controls.push_back(c);
  }
  return dialog;
}

std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What each kind of control is on Windows, stated here independently of the generator.
struct KindExpectation {
  const char* window_class;
  std::set<std::string> base;  // styles beyond child, visible and tab stop, with no table style
  bool tab_stop;
};

const std::map<ControlKind, KindExpectation>& KindExpectations() {
  static const std::map<ControlKind, KindExpectation> kinds{
      {ControlKind::kPushButton, {"Button", {"BS_PUSHBUTTON"}, true}},
      {ControlKind::kListView, {"SysListView32", {}, true}},
      {ControlKind::kLabel, {"Static", {"SS_LEFT"}, false}},
      {ControlKind::kGroupBox, {"Button", {"BS_GROUPBOX"}, false}},
      {ControlKind::kEdit, {"Edit", {"ES_LEFT"}, true}},
      {ControlKind::kIpAddress, {"SysIPAddress32", {}, true}},
      {ControlKind::kComboBox, {"ComboBox", {}, true}},
  };
  return kinds;
}

// The Win32 styles a table control must carry.
std::set<std::string> ExpectedStyles(const dialog::ControlTemplate& c) {
  const KindExpectation& kind = KindExpectations().at(c.kind);
  std::set<std::string> styles = kind.base;
  styles.insert("WS_CHILD");
  styles.insert("WS_VISIBLE");
  if (kind.tab_stop) styles.insert("WS_TABSTOP");
  if (c.styles & dialog::kStyleDefaultButton) {
    styles.erase("BS_PUSHBUTTON");
    styles.insert("BS_DEFPUSHBUTTON");
  }
  if (c.styles & dialog::kStyleBorder) styles.insert("WS_BORDER");
  if (c.styles & dialog::kStyleAutoHScroll) styles.insert("ES_AUTOHSCROLL");
  if (c.styles & dialog::kStyleReadOnly) styles.insert("ES_READONLY");
  if (c.styles & dialog::kStylePassword) styles.insert("ES_PASSWORD");
  if (c.styles & dialog::kStyleReportView) styles.insert("LVS_REPORT");
  if (c.styles & dialog::kStyleShowSelAlways) styles.insert("LVS_SHOWSELALWAYS");
  if (c.styles & dialog::kStyleDropDown) styles.insert("CBS_DROPDOWN");
  if (c.styles & dialog::kStyleVScroll) styles.insert("WS_VSCROLL");
  return styles;
}

TEST(DialogResourceTest, GeneratedScriptHoldsEveryControlOfTheTable) {
  const std::string script = ReadFile(LINKPROBE_DIALOG_RC);
  ASSERT_FALSE(script.empty()) << "cannot read " << LINKPROBE_DIALOG_RC;
  const RcDialog rc = ParseScript(script);
  const dialog::DialogTemplate& tmpl = dialog::Template102();

  EXPECT_TRUE(rc.utf8);
  EXPECT_EQ(rc.header, "102 DIALOGEX 0, 0, " + std::to_string(tmpl.width) + ", " +
                           std::to_string(tmpl.height));
  EXPECT_EQ(rc.styles, (std::set<std::string>{"WS_POPUP", "WS_VISIBLE", "WS_CAPTION",
                                              "DS_MODALFRAME", "DS_SETFONT", "DS_FIXEDSYS"}));
  EXPECT_EQ(rc.exstyle, "WS_EX_APPWINDOW");
  EXPECT_EQ(rc.caption, tmpl.caption);
  EXPECT_EQ(rc.font.rfind(std::to_string(tmpl.font_points) + ", \"MS Shell Dlg\"", 0), 0u)
      << rc.font;

  ASSERT_EQ(rc.controls.size(), 36u);
  ASSERT_EQ(tmpl.controls.size(), 36u);
  for (std::size_t i = 0; i < tmpl.controls.size(); ++i) {
    const dialog::ControlTemplate& want = tmpl.controls[i];
    const RcControl& got = rc.controls[i];
    SCOPED_TRACE("control #" + std::to_string(i + 1) + " id " + std::to_string(want.id));
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(got.window_class, KindExpectations().at(want.kind).window_class);
    EXPECT_EQ(got.text, want.text);
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.height, want.height);
    EXPECT_EQ(got.styles, ExpectedStyles(want));
  }
}

TEST(DialogResourceTest, ListAllowsSeveralRowsAndTheComboKeepsItsOrder) {
  const RcDialog rc = ParseScript(ReadFile(LINKPROBE_DIALOG_RC));
  for (const RcControl& c : rc.controls) {
    EXPECT_EQ(c.styles.count("LVS_SINGLESEL"), 0u) << c.id;
    EXPECT_EQ(c.styles.count("LVS_SORTASCENDING"), 0u) << c.id;
    EXPECT_EQ(c.styles.count("CBS_SORT"), 0u) << c.id;
  }
}

TEST(DialogResourceTest, TextsThatWouldBreakALineOrAStringAreWrittenSafely) {
  const dialog::ControlTemplate controls[] = {
      {7, ControlKind::kLabel, "say \"hi\"", 1, 2, 3, 4, dialog::kStyleNone},
      {8, ControlKind::kLabel, "one\r\ntwo", 1, 2, 3, 4, dialog::kStyleNone},
  };
  const dialog::DialogTemplate tmpl{"cap \"q\"", "any", 9, 10, 20, controls};
  const RcDialog rc = ParseScript(DialogResourceScript(tmpl, 102));
  EXPECT_EQ(rc.caption, "cap \"q\"");
  ASSERT_EQ(rc.controls.size(), 2u);
  EXPECT_EQ(rc.controls[0].text, "say \"hi\"");
  EXPECT_EQ(rc.controls[1].text, "onetwo");
  EXPECT_EQ(rc.controls[1].id, 8);
}

}  // namespace
}  // namespace linkprobe::win32
