// Accessible names for the dialog's controls, as assistive technology reads them through
// Microsoft Active Accessibility.
#pragma once

#include <string>

#include "win32/windows_api.h"

namespace linkprobe::win32 {

// From now on `window` answers WM_GETOBJECT for its client object with the system's accessible
// object of the window (role, state, value, children, ...) under the name `name`. Where the
// system has no accessible object for the window's class, a small one of its own answers the
// name, role, state, value and place. The window keeps the name until it is destroyed.
void SetAccessibleName(HWND window, const std::wstring& name);

// Makes `window` a polite live region (UI Automation's live setting, given through the
// system's property annotations): a screen reader reads its changes where the focus is.
void MarkLiveRegion(HWND window);
// Tells assistive technology that the live region `window` has changed.
void AnnounceLiveRegion(HWND window);

}  // namespace linkprobe::win32
