// Start-up on Windows: common controls, Windows Sockets, the options, the modal dialog.
#include "win32/config_app.h"

#include <winsock2.h>
// The include order matters: shellapi.h needs windows.h first.
#include <objbase.h>
#include <shellapi.h>
#undef interface  // objbase.h defines it; an endpoint setting has that name

#include <memory>

#include "dialog/working_folder.h"
#include "linkprobe/version.h"
#include "win32/config_dlg.h"
#include "win32/view_language.h"
#include "win32/wide_text.h"

namespace linkprobe::win32 {

namespace {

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

int ConfigApp::InitInstance(HINSTANCE instance) {
  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX),
                                ICC_WIN95_CLASSES | ICC_INTERNET_CLASSES};
  ::InitCommonControlsEx(&controls);

  // A program without a console answers bad options in a message box, before the window.
  std::string error;
  const std::optional<dialog::AppOptions> options =
      dialog::ParseOptions(CommandLineArguments(), kWin32Options, &error);
  if (!options) {
    const dialog::StartRefusal refusal = dialog::RefusalFor(error, kWin32Options);
    ShowStartMessage(refusal.text, refusal.is_error ? MB_ICONERROR : MB_ICONINFORMATION);
    return refusal.exit_status;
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

  // --lang, else the user's interface language: every text from here on is in it.
  SetViewLanguage(ChooseViewLanguage(options->language));

  if (options->use_data_folder) {
    // The Start menu starts the dialog in the installation folder, where the page file does not
    // belong (and a user cannot write). Where the user's own folder cannot be used, the dialog
    // says so and still runs where it was started.
    std::string why;
    if (!dialog::EnterDataFolder(&why)) {
      ShowStartMessage("linkprobe: --data-folder: " + why, MB_ICONWARNING);
    }
  }

  if (!platform::WinsockReady()) {
    wchar_t text[128] = {};
    const int message = ViewLanguage() == dialog::Language::kEnglish ? IDS_SOCKETS_INIT_FAILED_EN
                                                                     : IDS_SOCKETS_INIT_FAILED;
    ::LoadStringW(instance, message, text, static_cast<int>(std::size(text)));
    ::MessageBoxW(nullptr, text, ProgramName().c_str(), MB_OK | MB_ICONEXCLAMATION);
    return 1;
  }
  // The window thread is a single-threaded COM apartment: the controls hand their accessible
  // objects to assistive technology through COM (win32/accessible_name.h).
  const bool com_started = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  {
    // The dialog object lives exactly as long as the modal run (its page image is large, so
    // it lives on the heap).
    auto dialog = std::make_unique<ConfigDlg>(instance, options->endpoint);
    dialog->DoModal(instance);
  }
  if (com_started) ::CoUninitialize();
  ::WSACleanup();
  return 0;
}

}  // namespace linkprobe::win32
