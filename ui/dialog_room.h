// The Qt view speaks the dialog room's names (control ids, texts, tables, the field mapping)
// as its own, unqualified.
#pragma once

namespace linkprobe::dialog {}

namespace linkprobe::ui {
using namespace linkprobe::dialog;
}  // namespace linkprobe::ui
