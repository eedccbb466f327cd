// The translations file reader, the table writer and the lookup.
#include "win32/text_table.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace linkprobe::win32 {

namespace {

// The text between `open` (an element's start, "<source" or "<translation") and its end tag,
// from `from` on; `attributes` gets what stands inside the start tag. npos when there is none.
std::size_t Element(std::string_view xml, std::size_t from, std::string_view name,
                    std::string* attributes, std::string_view* body) {
  // Appended piece by piece: GCC 12 at -O3 warns falsely about "<" + std::string(...).
  std::string open = "<";
  open.append(name);
  std::string close = "</";
  close.append(name).append(">");
  std::size_t at = from;
  for (;;) {
    at = xml.find(open, at);
    if (at == std::string_view::npos) return at;
    const std::size_t after = at + open.size();
    // "<source" must not match "<sourcefoo".
    if (after < xml.size() && (xml[after] == '>' || xml[after] == ' ' || xml[after] == '/' ||
                               xml[after] == '\t' || xml[after] == '\n' || xml[after] == '\r')) {
      break;
    }
    at = after;
  }
  const std::size_t tag_end = xml.find('>', at);
  if (tag_end == std::string_view::npos) return std::string_view::npos;
  const std::size_t attrs_begin = at + open.size();
  *attributes = std::string(xml.substr(attrs_begin, tag_end - attrs_begin));
  if (tag_end > at && xml[tag_end - 1] == '/') {  // <translation/>: empty
    *body = {};
    return tag_end + 1;
  }
  const std::size_t end = xml.find(close, tag_end + 1);
  if (end == std::string_view::npos) return std::string_view::npos;
  *body = xml.substr(tag_end + 1, end - tag_end - 1);
  return end + close.size();
}

void AppendUtf8(std::string& out, unsigned long cp) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return;  // not a character
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// XML character data with its five named entities and numeric references decoded. The
// translation tools write a line break inside a text as it stands.
std::string Decode(std::string_view text) {
  static constexpr struct {
    std::string_view name;
    char ch;
  } kNamed[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::size_t semi = text[i] == '&' ? text.find(';', i) : std::string_view::npos;
    if (semi == std::string_view::npos || semi - i > 10) {
      out += text[i];
      continue;
    }
    const std::string_view ref = text.substr(i + 1, semi - i - 1);
    bool decoded = false;
    for (const auto& named : kNamed) {
      if (ref == named.name) {
        out += named.ch;
        decoded = true;
      }
    }
    if (!decoded && ref.size() >= 2 && ref[0] == '#') {
      const bool hex = ref[1] == 'x' || ref[1] == 'X';
      const std::string digits(ref.substr(hex ? 2 : 1));
      char* end = nullptr;
      const unsigned long cp = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
      if (!digits.empty() && end != nullptr && *end == '\0') {
        AppendUtf8(out, cp);
        decoded = true;
      }
    }
    if (decoded) {
      i = semi;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A C++ string literal of any bytes: printable ASCII as it stands, the rest as octal escapes
// (three digits, so a following digit cannot join the escape).
std::string Literal(const std::string& text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte >= 0x20 && byte < 0x7F && ch != '"' && ch != '\\' && ch != '?') {
      out += ch;
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\%03o", byte);
      out += escape;
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::vector<TsMessage> ParseTsMessages(std::string_view ts, std::string_view context,
                                       std::string* error) {
  std::vector<TsMessage> messages;
  if (ts.find("<TS") == std::string_view::npos) {
    *error = "not a translations file (no <TS> element)";
    return messages;
  }
  std::string attributes;
  std::string_view block;
  for (std::size_t at = Element(ts, 0, "context", &attributes, &block);
       at != std::string_view::npos; at = Element(ts, at, "context", &attributes, &block)) {
    std::string_view name;
    if (Element(block, 0, "name", &attributes, &name) == std::string_view::npos ||
        Decode(name) != context) {
      continue;
    }
    std::string_view message;
    for (std::size_t m = Element(block, 0, "message", &attributes, &message);
         m != std::string_view::npos; m = Element(block, m, "message", &attributes, &message)) {
      std::string_view source;
      std::string_view translation;
      std::string translation_attributes;
      if (Element(message, 0, "source", &attributes, &source) == std::string_view::npos ||
          Element(message, 0, "translation", &translation_attributes, &translation) ==
              std::string_view::npos) {
        continue;
      }
      if (translation_attributes.find("obsolete") != std::string::npos ||
          translation_attributes.find("vanished") != std::string::npos) {
        continue;
      }
      TsMessage entry{Decode(source), Decode(translation)};
      if (entry.source.empty() || entry.translation.empty()) continue;
      messages.push_back(std::move(entry));
    }
  }
  return messages;
}

std::string TextTableSource(std::vector<TsMessage> messages) {
  std::stable_sort(messages.begin(), messages.end(),
                   [](const TsMessage& a, const TsMessage& b) { return a.source < b.source; });
  messages.erase(
      std::unique(messages.begin(), messages.end(),
                  [](const TsMessage& a, const TsMessage& b) { return a.source == b.source; }),
      messages.end());
  std::string out =
      "// The English texts of the dialog, generated from its translations file at build time.\n"
      "// Do not edit.\n"
      "#include \"win32/text_table.h\"\n\n"
      "namespace linkprobe::win32 {\n\nnamespace {\n\n"
      "constexpr TextEntry kEnglishTexts[] = {\n";
  for (const TsMessage& m : messages) {
    out += "    {" + Literal(m.source) + ", " + Literal(m.translation) + "},\n";
  }
  if (messages.empty()) out += "    {\"\", \"\"},\n";  // an array needs one element
  out +=
      "};\n\n}  // namespace\n\n"
      "std::span<const TextEntry> EnglishTexts() {\n  return std::span<const "
      "TextEntry>(kEnglishTexts)"
      ".first(" +
      std::to_string(messages.size()) + ");\n}\n\n}  // namespace linkprobe::win32\n";
  return out;
}

const char* FindText(std::span<const TextEntry> table, std::string_view source) {
  const auto it =
      std::lower_bound(table.begin(), table.end(), source,
                       [](const TextEntry& e, std::string_view s) { return e.source < s; });
  return it != table.end() && it->source == source ? it->translation : nullptr;
}

}  // namespace linkprobe::win32
