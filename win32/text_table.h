// The English texts of the Windows dialog: the translations file the Qt dialog compiles is read
// at build time by a build-host tool and written as a C++ table, so both dialogs show the same
// English. Toolkit-free and Windows-free: the reader and the writer run on the build host.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace linkprobe::win32 {

// One translated text: the marked source text (UTF-8, Chinese) and its translation.
struct TextEntry {
  const char* source;
  const char* translation;
};

struct TsMessage {
  std::string source;
  std::string translation;
};

// The translated messages of `context` in a translations file (.ts XML): entities decoded,
// messages without a translation and obsolete or vanished ones left out. A file that is not a
// translations file gives no messages and sets `error`.
std::vector<TsMessage> ParseTsMessages(std::string_view ts, std::string_view context,
                                       std::string* error);

// A C++ source that defines `std::span<const TextEntry> EnglishTexts()` over `messages`,
// sorted by source text (byte order) with later duplicates dropped, so FindText can bisect.
std::string TextTableSource(std::vector<TsMessage> messages);

// The translation of `source` in a table sorted by source text, or nullptr.
const char* FindText(std::span<const TextEntry> table, std::string_view source);

// The generated table (english_texts.cpp).
std::span<const TextEntry> EnglishTexts();

}  // namespace linkprobe::win32
