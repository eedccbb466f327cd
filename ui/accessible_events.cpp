// The dialog's accessibility events, to the platform's bridge or a test's recorder.
#include "ui/accessible_events.h"

#include <QAccessible>

namespace linkprobe::ui {

namespace {

AccessibleEventSink g_sink = nullptr;

}  // namespace

AccessibleEventSink SetAccessibleEventSink(AccessibleEventSink sink) {
  const AccessibleEventSink previous = g_sink;
  g_sink = sink;
  return previous;
}

void RaiseAccessibleEvent(QAccessibleEvent* event) {
  if (g_sink != nullptr) {
    g_sink(event);
  } else {
    QAccessible::updateAccessibility(event);
  }
}

}  // namespace linkprobe::ui
