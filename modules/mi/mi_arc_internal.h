// What the arc files of mi.ddx share: the whole filled ellipse row by row.
#pragma once

#include <stdint.h>

#include <X11/Xproto.h>

namespace miarc {

// Calls row(closure, y, left, right) for every row with y in [yLo, yHi] of
// the ellipse filling the box (x, y, w, h) with pixels taken at their
// top-left corners plus one half: for the box one pixel larger than an
// arc's, the pixels on and within the arc's path, which the zero-width
// outline is the edge of.
using RowFn = void (*)(void *closure, int64_t y, int64_t left, int64_t right);
void outlineRows(int64_t x, int64_t y, int64_t w, int64_t h, int64_t yLo, int64_t yHi, RowFn row, void *closure);

} // namespace miarc
