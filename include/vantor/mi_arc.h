// Arc set-up records of the machine-independent layer: chip drivers step
// them to draw filled and zero-width arcs with their own engines. All
// fields are 32-bit signed; origins and edge columns are drawable-relative.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <X11/Xproto.h>

#include "vantor/gc.h"

extern "C" {

// A filled ellipse, stepped one row pair at a time from the top and bottom
// towards the middle.
struct ArcFillRec {
    int32_t centreX, centreY;
    int32_t rowsLeft;
    int32_t spanAdjust;  // 1 for an odd width: the centre column
    int32_t lowerAdjust; // 1 for an even height: the lower rows start one further down
    int32_t fillError;
    int32_t rowDecay, rowStep;
    int32_t colDecay, colStep;
};

// One straight edge of a slice: its column on each row, stepped with an
// integer step and a remainder.
struct ArcSliceEdgeRec {
    int32_t edgePos;
    int32_t edgeStep;
    int32_t edgeExtraStep;
    int32_t edgeError;
    int32_t edgeErrorAdd;
    int32_t edgeErrorSub;
};

struct ArcFillSliceRec {
    ArcSliceEdgeRec edge1, edge2;
    int32_t topFirstRow, topLastRow;
    int32_t bottomFirstRow, bottomLastRow;
    int32_t edge1Top, edge2Top;
    int32_t flipTop, flipBottom;
};

struct ArcOutlinePoint {
    int32_t x, y;
    int32_t mask; // quadrant bits: 0 lower right, 1 lower left, 2 upper left, 3 upper right
};

struct ArcOutlineRec {
    int32_t posX, posY;
    int32_t accel1, accel3;
    int32_t slopeA, slopeB;
    int32_t decision;
    int32_t moveX, moveY;
    int32_t alphaTerm, betaTerm;
    int32_t originX, originY;
    int32_t mirrorX, mirrorY;
    int32_t limitX, limitY;
    int32_t firstMask;
    ArcOutlinePoint startPoint, startPointAlt, endPoint, endPointAlt;
    int32_t firstX, firstY;
    int32_t angleFrom, angleTo;
};

static_assert(sizeof(ArcFillRec) == 40);
static_assert(offsetof(ArcFillRec, rowsLeft) == 8);
static_assert(offsetof(ArcFillRec, fillError) == 20);
static_assert(offsetof(ArcFillRec, colStep) == 36);
static_assert(sizeof(ArcSliceEdgeRec) == 24);
static_assert(offsetof(ArcSliceEdgeRec, edgeErrorSub) == 20);
static_assert(offsetof(ArcFillSliceRec, edge2) == 24);
static_assert(offsetof(ArcFillSliceRec, topFirstRow) == 48);
static_assert(offsetof(ArcFillSliceRec, edge1Top) == 64);
static_assert(sizeof(ArcFillSliceRec) == 80);
static_assert(sizeof(ArcOutlinePoint) == 12);
static_assert(offsetof(ArcOutlineRec, alphaTerm) == 36);
static_assert(offsetof(ArcOutlineRec, firstMask) == 68);
static_assert(offsetof(ArcOutlineRec, startPoint) == 72);
static_assert(offsetof(ArcOutlineRec, endPointAlt) == 108);
static_assert(offsetof(ArcOutlineRec, firstX) == 120);
static_assert(sizeof(ArcOutlineRec) == 136);

// Fills the record so that stepping it yields the spans of the whole
// filled ellipse (pixels whose centres lie inside, boundary by the
// protocol's rule).
void miFillArcSetup(xArc *arc, ArcFillRec *info);
// Fills the slice record for the arc's angles and the GC's arc mode.
void miFillArcSliceSetup(xArc *arc, ArcFillSliceRec *slice, GCRecord *pGC);
// Fills the outline record; TRUE when the arc covers the whole ellipse
// and fullOk is set.
int miZeroArcSetup(xArc *arc, ArcOutlineRec *info, int fullOk);

} // extern "C"
