// Text at the edge of the Win32 API, for the Windows halves of the platform seam: UTF-8 (the
// programs' text) to and from UTF-16 (the wide API's text), and Winsock's one-time start.
// Windows builds only; the header itself needs no Windows header.
#pragma once

#include <string>
#include <string_view>

namespace linkprobe::platform {

// Invalid UTF-8 becomes U+FFFD.
std::wstring Wide(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string Utf8(std::wstring_view wide);
// A NUL-terminated wide text as the API hands it out; a null pointer gives "".
std::string Utf8(const wchar_t* text);

// The system's message for an error code (GetLastError, WSAGetLastError), without its line
// end; "error N" when the system has none.
std::string SystemMessage(int code);

// Starts Winsock 2.2 once per process, before any socket call; it is never undone, as sockets
// may live until the process ends. False when Winsock could not start.
bool WinsockReady();

}  // namespace linkprobe::platform
