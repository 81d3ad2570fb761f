// What the memory renderers export: their drawing tables, screen set-up
// entries and overlay translation routines (found by name), and the 1-bit
// renderer's mask tables that the other renderers and the base module read.
#pragma once

#include <stdint.h>

#include "vantor/draw_ops.h"
#include "vantor/screen.h"

extern "C" {

// Bit masks of one-bit rows (bit 0 the leftmost pixel).
extern const uint32_t mem1starttab[32];   // n: bits n..31; entry 0 is 0
extern const uint32_t mem1endtab[32];     // n: bits 0..n-1; entry 0 is 0
extern const uint32_t mem1mask[32];       // n: bit n
extern const uint32_t mem1rmask[32];      // n: every bit but n
extern const uint32_t mem1partmask[1024]; // s*32+w: w bits from bit s (0 past bit 31); entry 0 all ones

extern const DrawOpsRec mem1DrawOps;
extern const DrawOpsRec mem8DrawOps;
extern const DrawOpsRec mem16DrawOps;
extern const DrawOpsRec mem32DrawOps;

// The result of pgcScreenInitSetup for the screen.
int mem8ScreenInitSetup(ScreenRecord *pScreen);
int mem16ScreenInitSetup(ScreenRecord *pScreen);
int mem32ScreenInitSetup(ScreenRecord *pScreen);

// Overlay-layer images (one byte per pixel) to and from the top bits of
// frame-buffer pixels; the writers take the four prepared merge masks.
void mem16XlateWrite(uint8_t *dst, int dstPitch, const uint8_t *src, int srcPitch, int h, int w, uint32_t ca1,
                     uint32_t cx1, uint32_t ca2, uint32_t cx2);
void mem16XlateRead(uint8_t *dst, int dstPitch, const uint8_t *src, int srcPitch, int h, int w);
void mem32XlateWriteG(uint8_t *dst, int dstPitch, const uint8_t *src, int srcPitch, int h, int w, uint32_t ca1,
                      uint32_t cx1, uint32_t ca2, uint32_t cx2);
void mem32XlateWriteC(uint8_t *dst, int dstPitch, const uint8_t *src, int srcPitch, int h, int w);
void mem32XlateRead(uint8_t *dst, int dstPitch, const uint8_t *src, int srcPitch, int h, int w);

// Stipple state of each renderer: the and/xor tables of the 16 stipple
// group values, built for one raster op, colours and plane mask and kept
// until a call with another key. The value arguments are prepared for the
// target (softfb8 narrows and replicates them itself). Return the class.
int mem8SetStipple(int alu, uint32_t fg, uint32_t planemask);
int mem8SetOpStipple(int alu, uint32_t fg, uint32_t bg, uint32_t planemask);
int mem16SetStipple(int alu, uint32_t fg, uint32_t planemask);
int mem16SetOpStipple(int alu, uint32_t fg, uint32_t bg, uint32_t planemask);
int mem32SetStipple(int alu, uint32_t fg, uint32_t planemask);
int mem32SetOpStipple(int alu, uint32_t fg, uint32_t bg, uint32_t planemask);

} // extern "C"
