// The Windows headers for the dialog's files, with the two macros that collide with names of
// the core undone: `PostMessage` (a MessageSink operation) and `interface` (an endpoint
// setting). Include it after the core's headers.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// The include order matters: commctrl.h needs windows.h first.
#include <commctrl.h>

#undef PostMessage
#undef interface
