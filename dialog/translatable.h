// Marks the dialog's texts for the translation tools without tying the tables to a toolkit.
// The Chinese texts are the source language; a front end with translations looks each one
// up in the one context below, and a front end without them shows the text as it stands.
#pragma once

// The same definition as Qt's, so that this header and Qt's may come in either order.
#ifndef QT_TRANSLATE_NOOP
#define QT_TRANSLATE_NOOP(scope, x) x
#endif

namespace linkprobe::dialog {

// The translation context of every marked text (the first argument of each mark).
inline constexpr const char* kTextContext = "linkprobe";

}  // namespace linkprobe::dialog
