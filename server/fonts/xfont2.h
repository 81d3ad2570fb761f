// The font library's own interface (libxfont2.h), which names the
// server's client pointer type without declaring it.
#pragma once

#include "vantor/client.h"
#include "vantor/font.h"

extern "C" {
#include <X11/fonts/libxfont2.h>
}
