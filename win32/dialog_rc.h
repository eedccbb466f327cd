// Dialog template 102 as Win32 resource-script text, written from the one template table that
// the Qt dialog also builds from, so ids, texts, places and styles are the same in both.
// Toolkit-free and Windows-free: the generator runs on the build host.
#pragma once

#include <string>

#include "dialog/dialog_template.h"

namespace linkprobe::win32 {

// The font the Windows dialog names: the shell's dialog font, which every Windows version maps
// to an installed face. The Qt dialog names a face that Linux systems have instead.
inline constexpr const char* kWindowsDialogFont = "MS Shell Dlg";

// The Win32 window class of a template control kind ("Button", "SysListView32", ...).
const char* ControlClass(dialog::ControlKind kind);

// The style expression of a control: the window class's base style, the table's styles in
// their Win32 names, then WS_CHILD | WS_VISIBLE and (for all but labels and group boxes)
// WS_TABSTOP.
std::string ControlStyleExpression(const dialog::ControlTemplate& control);

// A whole resource script (UTF-8, code page 65001) with the DIALOGEX resource `resource_id`.
std::string DialogResourceScript(const dialog::DialogTemplate& tmpl, int resource_id);

}  // namespace linkprobe::win32
