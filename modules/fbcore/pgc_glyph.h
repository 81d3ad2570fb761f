// The glyph writers of the text operations. Each ORs rows (1..32) of its
// glyphs, shifted left by the shift, into the text bitmap word at dst and,
// in the Odd writers, the bits shifted out into the word after it; the
// grouping writers take cell width x 256 + shift.
#pragma once

#include "pgc_draw.h"

extern "C" {

void pgcWriteGlyphsTE1(int shift, int rows, uint32_t *dst, int stride, const uint32_t *bits0);
void pgcWriteGlyphsOddTE1(int shift, int rows, uint32_t *dst, int stride, const uint32_t *bits0);
void pgcWriteGlyphsTE2(int arg, int rows, uint32_t *dst, int stride, const uint32_t *bits0, const uint32_t *bits1);
void pgcWriteGlyphsOddTE2(int arg, int rows, uint32_t *dst, int stride, const uint32_t *bits0,
                          const uint32_t *bits1);
void pgcWriteGlyphsTE3(int arg, int rows, uint32_t *dst, int stride, const uint32_t *bits0, const uint32_t *bits1,
                       const uint32_t *bits2);
void pgcWriteGlyphsOddTE3(int arg, int rows, uint32_t *dst, int stride, const uint32_t *bits0,
                          const uint32_t *bits1, const uint32_t *bits2);
void pgcWriteGlyphsTE4(int arg, int rows, uint32_t *dst, int stride, const uint32_t *bits0, const uint32_t *bits1,
                       const uint32_t *bits2, const uint32_t *bits3);
void pgcWriteGlyphsOddTE4(int arg, int rows, uint32_t *dst, int stride, const uint32_t *bits0,
                          const uint32_t *bits1, const uint32_t *bits2, const uint32_t *bits3);
void pgcWriteGlyphs1(int shift, int rows, uint32_t *dst, int stride, const uint32_t *bits0);
void pgcWriteGlyphsOdd1(int shift, int rows, uint32_t *dst, int stride, const uint32_t *bits0);

} // extern "C"
