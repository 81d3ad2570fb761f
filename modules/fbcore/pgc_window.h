// What the window files of the base module share: the validation record a
// marked window carries in its valdata, and small tree helpers.
#pragma once

#include "pgc_internal.h"

namespace pgc {

// Before a validation: the old corner, the border part that still shows
// (resizes only) and whether the size changed; after it: what to paint.
struct ValidateRec {
    xPoint oldAbsCorner;
    RegionRecord *borderVisible; // owned; null when not computed
    int32_t resized;
    RegionRecord exposed;
    RegionRecord borderExposed;
};

// The window's record, or null when it has none or is marked as being
// unmapped.
inline ValidateRec *valOf(WindowRecord *pWin)
{
    void *v = pWin->valdata;
    return v && v != UnmapValData ? static_cast<ValidateRec *>(v) : nullptr;
}

inline bool hasBorder(const WindowRecord *pWin)
{
    return pWin->borderWidth || (pWin->optional && pWin->optional->clipShape);
}

inline bool hasParentRelativeBorder(const WindowRecord *pWin)
{
    return hasBorder(pWin) && !pWin->borderIsPixel && pWin->backgroundState == BackgroundStateParentRelative;
}

// The next window of a pre-order walk inside top (children only when
// asked), or null at the end.
inline WindowRecord *nextInTree(WindowRecord *pWin, WindowRecord *top, bool intoChildren)
{
    if (intoChildren && pWin->firstChild)
        return pWin->firstChild;
    while (pWin != top && !pWin->nextSib)
        pWin = pWin->parent;
    return pWin == top ? nullptr : pWin->nextSib;
}

inline bool drawOwned(ScreenRecord *pScreen)
{
    DDXScreenPrivateRec *ddx = ddxPriv(pScreen);
    return ddx && (ddx->state & DDX_STATE_GRAPHICS);
}

// Crossing to the other layer from the parent.
inline bool crossesLayer(WindowRecord *pWin)
{
    return pWin->parent && pgcWindowPriv(pWin)->mainLayer != pgcWindowPriv(pWin->parent)->mainLayer;
}

// Union of the main-plane border clips of the main-layer windows within
// pWin (not entering main-layer windows, only windows with cross-layer
// descendants), appended to out.
void appendMainLayerBorders(WindowRecord *pWin, RegionRecord *out);

} // namespace pgc
