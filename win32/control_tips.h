// The dialog's words in the view's language, from the one template table both dialogs share:
// each control's text, the device list's column titles, a tooltip for every control with an id
// and the accessible name assistive technology reads for it.
#pragma once

#include "win32/windows_api.h"

namespace linkprobe::win32 {

// Call once in WM_INITDIALOG, after the device list has its columns. Texts come through
// ViewText (win32/view_language.h). The tooltip control is owned by `dialog` and ends with it.
void DescribeDialog(HWND dialog);

}  // namespace linkprobe::win32
