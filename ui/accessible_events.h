// Where the dialog's own accessibility events go: to the platform's bridge (a screen reader)
// through QAccessible::updateAccessibility, or to a recorder a test puts in its place (the
// offscreen platform has no bridge, and Qt drops events while none is active).
#pragma once

class QAccessibleEvent;

namespace linkprobe::ui {

using AccessibleEventSink = void (*)(QAccessibleEvent* event);

// Sends the dialog's events to `sink` from now on (nullptr: the platform's bridge again) and
// returns the sink used before. For the window thread only.
AccessibleEventSink SetAccessibleEventSink(AccessibleEventSink sink);

void RaiseAccessibleEvent(QAccessibleEvent* event);

}  // namespace linkprobe::ui
