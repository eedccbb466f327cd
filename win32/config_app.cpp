// Start-up on Windows: common controls, Windows Sockets, the options, the modal dialog.
#include "win32/config_app.h"

#include <winsock2.h>
// The include order matters: shellapi.h needs windows.h first.
#include <shellapi.h>

#include <cstdint>
#include <memory>

#include "linkprobe/version.h"
#include "protocol/address_text.h"
#include "win32/config_dlg.h"
#include "win32/wide_text.h"

namespace linkprobe::win32 {

namespace {

const char* const kUsage =
    "usage: linkprobe [--broadcast ADDR] [--device-port N] [--local-port N]\n"
    "                 [--interface NAME] [--version]\n"
    "  --broadcast ADDR   where requests go (default 255.255.255.255)\n"
    "  --device-port N    the bridges' UDP port (default 50000)\n"
    "  --local-port N     the tool's UDP port (default 60000, 0 = any free port)\n"
    "  --interface NAME   send and receive on this network interface only\n"
    "  --version          say the version and end\n";

// 0..65535 in decimal digits only.
bool ParsePort(const std::string& text, uint16_t* port) {
  if (text.empty() || text.size() > 5) return false;
  uint32_t value = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return false;
    value = value * 10 + static_cast<uint32_t>(ch - '0');
  }
  if (value > 65535) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

std::vector<std::string> CommandLineArguments() {
  std::vector<std::string> arguments;
  int count = 0;
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (argv == nullptr) return arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(Utf8(argv[i]));
  ::LocalFree(argv);
  return arguments;
}

void ShowStartMessage(const std::string& utf8_text, UINT icon) {
  ::MessageBoxW(nullptr, Wide(utf8_text).c_str(), ProgramName().c_str(), MB_OK | icon);
}

}  // namespace

std::optional<AppOptions> ParseOptions(const std::vector<std::string>& arguments,
                                       std::string* error) {
  AppOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= arguments.size()) {
        *error = arg + " needs a value";
        return false;
      }
      *out = arguments[++i];
      return true;
    };
    std::string v;
    if (arg == "--broadcast") {
      if (!value(&v)) return std::nullopt;
      if (!ParseIpv4(v)) {
        *error = "--broadcast: not an IPv4 address: " + v;
        return std::nullopt;
      }
      options.endpoint.destination = v;
    } else if (arg == "--device-port" || arg == "--local-port") {
      if (!value(&v)) return std::nullopt;
      uint16_t port = 0;
      if (!ParsePort(v, &port)) {
        *error = arg + ": not a port: " + v;
        return std::nullopt;
      }
      (arg == "--device-port" ? options.endpoint.device_port : options.endpoint.local_port) = port;
    } else if (arg == "--interface") {
      // An interface the host lacks fails when the endpoint opens, and the dialog says so.
      if (!value(&v)) return std::nullopt;
      if (v.empty() || v.find('\0') != std::string::npos) {
        *error = "--interface: no interface name given";
        return std::nullopt;
      }
      options.endpoint.interface = v;
    } else if (arg == "--version") {
      options.show_version = true;
      return options;
    } else if (arg == "--help" || arg == "-h" || arg == "/?") {
      error->clear();
      return std::nullopt;
    } else {
      *error = "unknown option: " + arg;
      return std::nullopt;
    }
  }
  return options;
}

int ConfigApp::InitInstance(HINSTANCE instance) {
  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX),
                                ICC_WIN95_CLASSES | ICC_INTERNET_CLASSES};
  ::InitCommonControlsEx(&controls);

  // A program without a console answers bad options in a message box.
  std::string error;
  const std::optional<AppOptions> options = ParseOptions(CommandLineArguments(), &error);
  if (!options) {
    ShowStartMessage(error.empty() ? kUsage : error + "\n\n" + kUsage,
                     error.empty() ? MB_ICONINFORMATION : MB_ICONERROR);
    return error.empty() ? 0 : 2;
  }

  if (options->show_version) {
    // A program without a console: the version goes to standard output when that was
    // redirected (a script asks), in a message box otherwise.
    const std::string text = "linkprobe " LINKPROBE_VERSION "\n";
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    if (out == nullptr || out == INVALID_HANDLE_VALUE || ::GetFileType(out) == FILE_TYPE_UNKNOWN ||
        !::WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
      ShowStartMessage(text, MB_ICONINFORMATION);
    }
    return 0;
  }

  if (!platform::WinsockReady()) {
    wchar_t text[128] = {};
    ::LoadStringW(instance, IDS_SOCKETS_INIT_FAILED, text, static_cast<int>(std::size(text)));
    ::MessageBoxW(nullptr, text, ProgramName().c_str(), MB_OK | MB_ICONEXCLAMATION);
    return 1;
  }
  {
    // The dialog object lives exactly as long as the modal run (its page image is large, so
    // it lives on the heap).
    auto dialog = std::make_unique<ConfigDlg>(instance, options->endpoint);
    dialog->DoModal(instance);
  }
  ::WSACleanup();
  return 0;
}

}  // namespace linkprobe::win32
