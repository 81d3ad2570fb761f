// The window tree of a base-module screen: the window private, marking,
// validation (clip lists, border clips, exposures, visibility) and the
// exposure hand-off. A screen without an overlay gets the single-layer
// clipping of the protocol; on an overlay screen main-layer windows carry
// a second pair of clips (visible, main planes) and windows count their
// realized descendants in the other layer.
#include "pgc_window.h"

#include "pgc_screen.h"
#include "vantor/mi.h"

using namespace pgc;

namespace {

// Region boxes hold 16-bit coordinates, so an edge computed in int is pinned to the range instead
// of wrapping. A window at x 32000 with width 2000 and no border would end at 34000 and gets
// 32767; a wrapped value would be negative and turn the box inside out.
int16_t clampBox(int v)
{
    return int16_t(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

// The window with its border, on the screen, clamped to 16 bits.
BoxRecord borderBox(const WindowRecord *pWin)
{
    const int bw = pWin->borderWidth;
    return { clampBox(pWin->drawable.x - bw), clampBox(pWin->drawable.y - bw),
             clampBox(pWin->drawable.x + pWin->drawable.width + bw),
             clampBox(pWin->drawable.y + pWin->drawable.height + bw) };
}

// Call this after the window's clip list has been changed. The new serial number makes a GC that
// was validated against the old clip validate again before its next drawing, and ClipNotify, which
// a screen may leave unset, is told how far the window moved.
void newSerial(WindowRecord *pWin, int dx, int dy)
{
    pWin->drawable.serialNumber = NextSerialNumber();
    ScreenRecord *pScreen = pWin->drawable.pScreen;
    if (pScreen->ClipNotify)
        pScreen->ClipNotify(pWin, dx, dy);
}

// The new state is stored before the event goes out, and an event is sent only for a real change
// that the window's owner or another client has selected. Callers that need the old state must
// read it before calling this.
void setVisibility(WindowRecord *pWin, int state)
{
    const int old = int(pWin->visibility);
    pWin->visibility = uint32_t(state);
    if (old != state && ((pWin->eventMask | wOtherEventMasks(pWin)) & VisibilityChangeMask))
        SendVisibilityNotify(pWin);
}

bool isMain(WindowRecord *pWin)
{
    return pgcWindowPriv(pWin)->mainLayer != 0;
}

// Whether the children are walked top to bottom when their union is built:
// the first lies above-left of the last.
bool forwardOrder(WindowRecord *first, WindowRecord *last)
{
    return first->drawable.y < last->drawable.y ||
           (first->drawable.y == last->drawable.y && first->drawable.x < last->drawable.x);
}

// Releases the validation record with the regions it owns and unmarks the window. The pointer is
// cleared even when valOf yields no record, so a bare mark goes away as well.
void freeVal(WindowRecord *pWin)
{
    if (ValidateRec *v = valOf(pWin)) {
        if (v->borderVisible)
            miRegionDestroy(v->borderVisible);
        miRegionFreeData(&v->exposed);
        miRegionFreeData(&v->borderExposed);
        Xfree(v);
    }
    pWin->valdata = nullptr;
}

// A window that no longer shows: its clip lists, border clips and pairs.
void emptyClips(WindowRecord *pWin, bool notify)
{
    ScreenRecord *pScreen = pWin->drawable.pScreen;
    miRegionClear(&pWin->clipList);
    if (notify && pScreen->ClipNotify)
        pScreen->ClipNotify(pWin, 0, 0);
    miRegionClear(&pWin->borderClip);
    PgcWindowRec *p = pgcWindowPriv(pWin);
    if (p->clipPair)
        for (int i = 0; i < 4; i++)
            miRegionClear(&p->clipPair[i]);
}

// Every ancestor up to and including the root carries the count, so one window that crosses layers
// three levels down changes three counters. pgcMapWindow adds 1 and cleanUpUnviewable takes it off
// again; the two must stay paired.
void adjustAncestorCounts(WindowRecord *pWin, int by)
{
    for (WindowRecord *a = pWin->parent; a; a = a->parent)
        pgcWindowPriv(a)->crossLayerCount += by;
}

// A window that is not viewable but was marked: its clips go, and with
// cross-layer descendants the same for every marked window within it.
void cleanUpUnviewable(WindowRecord *pWin)
{
    emptyClips(pWin, true);
    // The count was raised when the window was mapped. It is lowered here, during validation,
    // because until now it was still needed to find the main-layer borders below overlay windows.
    if (crossesLayer(pWin))
        adjustAncestorCounts(pWin, -1);
    freeVal(pWin);
    // The count is tested once, before the walk, because the walk itself lowers it with each
    // crossing descendant it finds. The walk goes through unmarked windows too, since a marked one
    // can lie beneath them.
    if (pgcWindowPriv(pWin)->crossLayerCount && pWin->firstChild) {
        for (WindowRecord *w = pWin->firstChild; w; w = nextInTree(w, pWin, true)) {
            if (!w->valdata)
                continue;
            emptyClips(w, false);
            if (crossesLayer(w))
                adjustAncestorCounts(w, -1);
            freeVal(w);
        }
    }
}

// The area of the window shown through its display ID, queued for it.
void queueForDisplayID(WindowRecord *pWin, bool whole)
{
    ScreenRecord *pScreen = pWin->drawable.pScreen;
    PgcScreenRec *s = pgcScreenPriv(pScreen);
    PgcWindowRec *w = pgcWindowPriv(pWin);
    // Bit 0 of the flags selects the alternate ID. An ID of -1, meaning that no hardware colormap
    // was found for the window, or one beyond the layer count queues nothing.
    int d = (w->flags & 1) ? w->alternateID : w->primaryID;
    if (d < 0 || d >= s->layerCount || !s->layerClip[1])
        return;
    RegionRecord *queue = &s->layerClip[1][d];
    // A main-layer window uses the visible half of its pair, not the main-planes half: the display
    // ID matters only where the window is really seen, not where overlay windows cover it.
    RegionRecord *borderClip = w->mainLayer ? &w->borderClipPair[0] : &pWin->borderClip;
    if (whole) {
        miRegionAppend(queue, borderClip);
        return;
    }
    // Without the whole flag only the window's own pixels are queued: its clip list plus the part
    // of the border clip outside the interior. Areas of children are left out. The appended boxes
    // may overlap until pgcUpdateDisplayID validates the queue.
    RegionRecord border;
    miRegionSetUp(&border, nullptr, 1);
    miSubtract(&border, borderClip, &pWin->winSize);
    miRegionAppend(queue, w->mainLayer ? &w->clipPair[0] : &pWin->clipList);
    miRegionAppend(queue, &border);
    miRegionFreeData(&border);
}

// The overlay planes' transparent value until the visual layer records the
// board's own.
constexpr unsigned long transparentPixel = 0;

// The space still free for the windows not yet handled. Overlay windows take space from [0] only,
// so a main-layer window beneath one loses its visible area but keeps its area in the main planes.
// Without an overlay [1] stays empty and only [0] is used.
struct Universe {
    RegionRecord *u[2]; // [0] visible, [1] main planes
};

void computeClips(WindowRecord *pWin, ScreenRecord *pScreen, Universe U, int kind, RegionRecord *scratch);

// Subtracts the border sizes of the viewable children from the universes
// (both halves for main-layer children).
void subtractChild(WindowRecord *pChild, Universe U)
{
    miSubtract(U.u[0], U.u[0], &pChild->borderSize);
    if (isMain(pChild))
        miSubtract(U.u[1], U.u[1], &pChild->borderSize);
}

// The union of the viewable (and, for validation, marked) children's
// border sizes in the direction rule's order; whether they overlap.
bool childUnion(WindowRecord *first, WindowRecord *last, bool markedOnly, RegionRecord *out)
{
    // The direction does not change the resulting region; it only lets the boxes arrive roughly
    // sorted by position. Until miRegionValidate has run, the output is a loose list of boxes and
    // must not be used as an operand.
    if (forwardOrder(first, last)) {
        for (WindowRecord *c = first; c; c = c->nextSib)
            if (c->viewable && (!markedOnly || c->valdata))
                miRegionAppend(out, &c->borderSize);
    } else {
        for (WindowRecord *c = last; c; c = c->prevSib) {
            if (c->viewable && (!markedOnly || c->valdata))
                miRegionAppend(out, &c->borderSize);
            if (c == first)
                break;
        }
    }
    int overlap = TRUE;
    miRegionValidate(out, &overlap);
    return overlap != 0;
}

// Computes the clips of one window and, by recursion, of its marked children from the space U that
// the windows above it have left over. U itself is only read: the caller subtracts the window
// afterwards. The scratch region belongs to the caller and is overwritten, so each level of the
// recursion needs its own.
void computeClips(WindowRecord *pWin, ScreenRecord *pScreen, Universe U, int kind, RegionRecord *scratch)
{
    PgcWindowRec *priv = pgcWindowPriv(pWin);
    ValidateRec *val = valOf(pWin);
    const bool main = priv->mainLayer != 0;
    RegionRecord *R = scratch;
    // R is the part of the bordered window that is left in its own layer. A main-layer window is
    // measured in the main planes, so one that is covered by overlay windows alone still counts as
    // unobscured.
    miIntersect(R, U.u[main ? 1 : 0], &pWin->borderSize);

    BoxRecord box = borderBox(pWin);
    // Saved before setVisibility overwrites it; the move shortcut and the exposure step below both
    // depend on the earlier state.
    const int oldVis = int(pWin->visibility);
    int newVis;
    switch (miRectIn(R, &box)) {
    case 1: newVis = VisibilityUnobscured; break;
    case 2:
        newVis = VisibilityPartiallyObscured;
        // The box of a shaped window can be partly covered in places where the shape has no
        // pixels. Only the shape decides then: fully inside R is unobscured, fully outside is
        // obscured, and anything else stays partial.
        if (pWin->optional && pWin->optional->boundingShape) {
            switch (miShapedWindowIn(pScreen, R, pWin->optional->boundingShape, &box, pWin->drawable.x,
                                     pWin->drawable.y)) {
            case 1: newVis = VisibilityUnobscured; break;
            case 0: newVis = VisibilityFullyObscured; break;
            default: break;
            }
        }
        break;
    default: newVis = VisibilityFullyObscured; break;
    }
    setVisibility(pWin, newVis);

    // The distance moved since the window was marked: a corner marked at x 10 and now at x 25
    // gives dx 15. Without a record the window is taken as not moved.
    const int dx = val ? pWin->drawable.x - val->oldAbsCorner.x : 0;
    const int dy = val ? pWin->drawable.y - val->oldAbsCorner.y : 0;
    // While the parent has descendants in the other layer, each of its children must queue its own
    // area for its display ID. That is why a nonzero count rules out the move shortcut and enables
    // the queueing at the end.
    const int parentCount = pWin->parent ? pgcWindowPriv(pWin->parent)->crossLayerCount : 0;

    switch (kind) {
    case VTMap:
    case VTStack:
    case VTUnmap: break;
    case VTMove:
        if (oldVis == newVis && (oldVis == VisibilityUnobscured || oldVis == VisibilityFullyObscured) &&
            parentCount == 0) {
            // Everything moved along unchanged: translate, expose nothing.
            for (WindowRecord *c = pWin; c;) {
                // An unviewable window is skipped together with its whole subtree, as nothing
                // within it can be viewable.
                if (!c->viewable) {
                    c = nextInTree(c, pWin, false);
                    continue;
                }
                if (c->visibility != VisibilityFullyObscured) {
                    miTranslateRegion(&c->borderClip, dx, dy);
                    miTranslateRegion(&c->clipList, dx, dy);
                    PgcWindowRec *cp = pgcWindowPriv(c);
                    if (cp->mainLayer)
                        for (int i = 0; i < 4; i++)
                            miTranslateRegion(&cp->clipPair[i], dx, dy);
                    newSerial(c, dx, dy);
                }
                // The contents moved with the window, so nothing is exposed. A parent-relative
                // border is the exception: its pattern is aligned to the parent, so the pixels
                // that moved along no longer fit and the whole visible border is repainted.
                if (ValidateRec *cv = valOf(c)) {
                    miRegionClear(&cv->exposed);
                    miRegionClear(&cv->borderExposed);
                    if (hasParentRelativeBorder(c))
                        miSubtract(&cv->borderExposed, &c->borderClip, &c->winSize);
                }
                c = nextInTree(c, pWin, true);
            }
            return;
        }
        [[fallthrough]];
    default:
        // The old clips are shifted to the new position before they are compared with the new
        // ones. Pixels that moved along with the window then count as already present, and only
        // newly uncovered parts show up as exposed.
        if (dx || dy) {
            miTranslateRegion(&pWin->borderClip, dx, dy);
            miTranslateRegion(&pWin->clipList, dx, dy);
        }
        break;
    }

    RegionRecord scratch2;
    miRegionSetUp(&scratch2, nullptr, 1);
    RegionRecord *E = &scratch2;
    if (val) {
        miRegionClear(&val->exposed);
        miRegionClear(&val->borderExposed);
    }
    if (main) {
        // Both border halves are taken before any child is handled, so they include the area of
        // the children. R can be copied for the main planes because it was cut from that same
        // universe above.
        miRegionCopy(&priv->borderClipPair[1], R);
        miIntersect(&priv->borderClipPair[0], U.u[0], &pWin->borderSize);
    }
    if (hasBorder(pWin)) {
        // borderVisible, when set, replaces the old border clip as the record of which border
        // pixels are still good. The validation record owns it, so it is destroyed here once used
        // and its pointer cleared to keep freeVal from destroying it again.
        RegionRecord *borderVisible = val ? val->borderVisible : nullptr;
        if (borderVisible) {
            miSubtract(E, R, borderVisible);
            miRegionDestroy(borderVisible);
            val->borderVisible = nullptr;
        } else {
            miSubtract(E, R, &pWin->borderClip);
        }
        if (val) {
            // After a move a parent-relative border is exposed in full, for its pattern has
            // shifted against the parent; otherwise only the newly visible border part is.
            // Subtracting winSize keeps interior pixels out of the border's exposure in both
            // cases.
            if (hasParentRelativeBorder(pWin) && (dx || dy))
                miSubtract(&val->borderExposed, R, &pWin->winSize);
            else
                miSubtract(&val->borderExposed, E, &pWin->winSize);
        }
    }
    // This has to wait until the border exposure is computed, which still reads the old border
    // clip.
    miRegionCopy(&pWin->borderClip, R);

    // The children's universe starts from this window's interior part.
    RegionRecord inner[2];
    // Copies limited to the interior keep the caller's universe intact. The children are
    // subtracted from them in place, so what remains after the loop is exactly this window's new
    // clip list.
    miRegionSetUp(&inner[0], nullptr, 1);
    miRegionSetUp(&inner[1], nullptr, 1);
    miIntersect(&inner[0], U.u[0], &pWin->winSize);
    miIntersect(&inner[1], U.u[1], &pWin->winSize);
    Universe C = { { &inner[0], &inner[1] } };

    if (pWin->firstChild && pWin->mapped) {
        bool overlap = true;
        RegionRecord all;
        miRegionSetUp(&all, nullptr, 1);
        // One union can stand for all children only if they are all in this window's layer; with a
        // mixture each child has to be taken out of the proper halves on its own. The default of
        // true selects that one-by-one way.
        if (priv->crossLayerCount == 0)
            overlap = childUnion(pWin->firstChild, pWin->lastChild, false, &all);
        RegionRecord childScratch;
        miRegionSetUp(&childScratch, nullptr, 1);
        // Children run from top to bottom, and each one is subtracted before the next is computed,
        // so a lower sibling sees only what the upper ones leave. Unmarked viewable children keep
        // their clips but still take up space.
        for (WindowRecord *c = pWin->firstChild; c; c = c->nextSib) {
            if (c->viewable) {
                if (c->valdata)
                    computeClips(c, pScreen, C, kind, &childScratch);
                if (overlap)
                    subtractChild(c, C);
            } else if (c->valdata) {
                cleanUpUnviewable(c);
            }
        }
        // No two children share a pixel, so each could be computed against the full interior, and
        // one subtraction of the union replaces one per child.
        if (!overlap) {
            miSubtract(C.u[0], C.u[0], &all);
            if (main)
                miSubtract(C.u[1], C.u[1], &all);
        }
        miRegionFreeData(&all);
        miRegionFreeData(&childScratch);
    }

    RegionRecord *newClip = C.u[main ? 1 : 0];
    if (val) {
        // A window that was hidden or not viewable has no valid pixels, so its whole new clip is
        // exposed. If it was visible before, only the gain over the shifted old clip is. When it
        // ends up hidden, the region stays empty as cleared above.
        if (oldVis == VisibilityFullyObscured || oldVis == VisibilityNotViewable)
            miRegionCopy(&val->exposed, newClip);
        else if (newVis != VisibilityFullyObscured && newVis != VisibilityNotViewable)
            miSubtract(&val->exposed, newClip, &pWin->clipList);
    }
    if (main) {
        miRegionCopy(&priv->clipPair[1], newClip);
        miRegionCopy(&priv->clipPair[0], C.u[0]);
    }
    // The area about to be lost is the old clip minus the new one, so this must run before the
    // clip list is replaced. It is skipped for a window whose record says it was resized.
    if (pWin->backStorage && pScreen->SaveDoomedAreas && !(val && val->resized)) {
        miSubtract(E, &pWin->clipList, newClip);
        pScreen->SaveDoomedAreas(pWin, E, dx, dy);
    }
    miRegionCopy(&pWin->clipList, newClip);
    newSerial(pWin, dx, dy);

    // With no cross-layer descendants the children see a parent count of 0 and queue nothing, so
    // this window queues its full border clip, children included. Otherwise the children queue for
    // themselves and this one adds just its own pixels.
    if (parentCount && priv->primaryID != -1)
        queueForDisplayID(pWin, priv->crossLayerCount == 0);

    miRegionFreeData(&inner[0]);
    miRegionFreeData(&inner[1]);
    miRegionFreeData(&scratch2);
}

void treeObscured(WindowRecord *pWin)
{
    for (WindowRecord *c = pWin; c;) {
        if (!c->viewable) {
            c = nextInTree(c, pWin, false);
            continue;
        }
        setVisibility(c, VisibilityFullyObscured);
        c = nextInTree(c, pWin, true);
    }
}

// Adds a sibling's border clips to the universes (overlay screens).
void addToUniverses(WindowRecord *c, RegionRecord *T0, RegionRecord *T1, int *viewable)
{
    // These are the border clips from the last validation: together they give back the space the
    // marked siblings held, to be shared out again. They must be collected before computeClips
    // replaces them.
    PgcWindowRec *p = pgcWindowPriv(c);
    if (p->mainLayer) {
        miRegionAppend(T0, &p->borderClipPair[0]);
        miRegionAppend(T1, &p->borderClipPair[1]);
    } else {
        miRegionAppend(T0, &c->borderClip);
        // An overlay window's border clip says nothing about the main planes. The space its
        // main-layer descendants hold there has to be gathered from those descendants, or it would
        // be lost to the new main-planes universe.
        if (p->crossLayerCount && c->firstChild)
            appendMainLayerBorders(c, T1);
    }
    if (c->viewable)
        (*viewable)++;
}

// The layer of the colormap group that lists the visual (1 overlay, 0
// not), or -1 when none does.
int groupLayerOf(PgcScreenRec *s, uint32_t vid)
{
    for (int g = 0; g < s->numCmapGroups && s->cmapGroups; g++)
        for (int i = 0; i < s->cmapGroups[g].numVids; i++)
            if (s->cmapGroups[g].vids[i] == vid)
                return s->cmapGroups[g].layer == 1 ? 1 : 0;
    return -1;
}

XID colormapOf(WindowRecord *pWin)
{
    // A window without its own optional record takes the colormap from the nearest ancestor that
    // has one.
    return pWin->optional ? pWin->optional->colormap : FindWindowWithOptional(pWin)->optional->colormap;
}

// The hardware colormap that has the colormap installed, or null.
HWCmapRec *installedHW(PgcScreenRec *s, XID cmap)
{
    for (int i = 0; i < s->numHWCmaps && s->hwCmaps; i++)
        if (s->hwCmaps[i].installed && s->hwCmaps[i].installed->mid == cmap)
            return &s->hwCmaps[i];
    return nullptr;
}

} // namespace

namespace pgc {

void appendMainLayerBorders(WindowRecord *pWin, RegionRecord *out)
{
    for (WindowRecord *w = pWin->firstChild; w;) {
        PgcWindowRec *p = pgcWindowPriv(w);
        // A main-layer window's border clip already includes the windows inside it, so its subtree
        // is skipped. Overlay windows are entered only if their count says that there is something
        // in the other layer below.
        if (p->mainLayer) {
            miRegionAppend(out, &p->borderClipPair[1]);
            w = nextInTree(w, pWin, false);
        } else {
            w = nextInTree(w, pWin, p->crossLayerCount != 0);
        }
    }
}

} // namespace pgc

extern "C" {

// The root window properties (the colour layer's).
void pgcAddRootProperties(WindowRecord *root);

// Sets up the window's private data, with both display IDs at -1 until a colormap supplies them.
// An InputOnly window has no visual to look up and so belongs to no group. Returns FALSE if the
// clip regions of a main-layer window can't be allocated.
int pgcCreateWindow(WindowRecord *pWin)
{
    ScreenRecord *pScreen = pWin->drawable.pScreen;
    PgcScreenRec *s = pgcScreenPriv(pScreen);
    PgcWindowRec *priv = pgcWindowPriv(pWin);
    *priv = { 0, -1, -1, 0, 0, 0, nullptr, nullptr };
    const int group = pWin->drawable.drawableClass != InputOnly ? groupLayerOf(s, wVisual(pWin)) : -1;
    if (group == 1)
        priv->layer = 1;
    if (group == 0 && s->overlay) {
        priv->mainLayer = 1;
        auto *pair = static_cast<RegionRecord *>(Xalloc(4 * sizeof(RegionRecord)));
        if (!pair)
            return FALSE;
        for (int i = 0; i < 4; i++)
            miRegionSetUp(&pair[i], nullptr, 1);
        // One allocation holds all four regions: [0] and [1] are the clip list for visible and
        // main planes, [2] and [3] the border clip in the same order. borderClipPair points into
        // the block and must never be freed by itself, and loops over clipPair[0..3] reach both
        // pairs.
        priv->clipPair = pair;
        priv->borderClipPair = pair + 2;
    }
    pWin->devPrivates[pgcWinDrawOpsIndex].ptr = s->ValidateDrawable ? s->ValidateDrawable(&pWin->drawable) : nullptr;
    if (!pWin->parent)
        pgcAddRootProperties(pWin);
    return TRUE;
}

int pgcDestroyWindow(WindowRecord *pWin)
{
    PgcWindowRec *priv = pgcWindowPriv(pWin);
    if (priv->clipPair) {
        for (int i = 0; i < 4; i++)
            miRegionFreeData(&priv->clipPair[i]);
        Xfree(priv->clipPair);
        priv->clipPair = priv->borderClipPair = nullptr;
    }
    return TRUE;
}

int pgcPositionWindow(WindowRecord *, int, int)
{
    return TRUE;
}

// The ancestor counts raised in pgcMapWindow are not lowered here; that happens in
// cleanUpUnviewable during the validation.
int pgcUnmapWindow(WindowRecord *)
{
    return TRUE;
}

// Takes the display IDs from the hardware colormap that has the window's colormap installed; when
// none has, the IDs stay as they were. The ancestor counts must go up before the tree is
// validated, because the validation chooses its method by them.
int pgcMapWindow(WindowRecord *pWin)
{
    PgcWindowRec *priv = pgcWindowPriv(pWin);
    if (pWin->drawable.drawableClass != InputOnly)
        if (HWCmapRec *hw = installedHW(pgcScreenPriv(pWin->drawable.pScreen), colormapOf(pWin))) {
            priv->primaryID = hw->displayID[0];
            priv->alternateID = hw->displayID[1];
        }
    if (crossesLayer(pWin))
        adjustAncestorCounts(pWin, 1);
    return TRUE;
}

int pgcChangeWindowAttributes(WindowRecord *pWin, unsigned long mask)
{
    if (!(mask & CWColormap) || pWin->drawable.drawableClass == InputOnly)
        return TRUE;
    ScreenRecord *pScreen = pWin->drawable.pScreen;
    PgcScreenRec *s = pgcScreenPriv(pScreen);
    HWCmapRec *hw = installedHW(s, colormapOf(pWin));
    if (!hw)
        return TRUE;
    PgcWindowRec *priv = pgcWindowPriv(pWin);
    // No validation follows a mere colormap change, so the area is queued and handed over at once.
    // The new IDs have to be stored first, as queueForDisplayID reads them from the window.
    if (s->overlay && (priv->primaryID != hw->displayID[0] || priv->alternateID != hw->displayID[1])) {
        priv->primaryID = hw->displayID[0];
        priv->alternateID = hw->displayID[1];
        queueForDisplayID(pWin, false);
        pgcUpdateDisplayID(pScreen);
    }
    priv->primaryID = hw->displayID[0];
    priv->alternateID = hw->displayID[1];
    return TRUE;
}

void pgcMarkWindow(WindowRecord *pWin)
{
    // Marking twice keeps the first record. This matters for oldAbsCorner, which must hold the
    // position from before the move: a window has to be marked while its drawable still has the
    // old coordinates.
    if (pWin->valdata)
        return;
    auto *v = static_cast<ValidateRec *>(Xalloc(sizeof(ValidateRec)));
    if (!v)
        return; // unmarked: the validation leaves the window as it was
    v->oldAbsCorner = { pWin->drawable.x, pWin->drawable.y };
    v->borderVisible = nullptr;
    v->resized = FALSE;
    miRegionSetUp(&v->exposed, nullptr, 1);
    miRegionSetUp(&v->borderExposed, nullptr, 1);
    pWin->valdata = v;
}

// Redistributes the space held by the marked children, starting at pChild, and by the parent. The
// old clips are pooled into T, each marked child takes its share from top to bottom, and the
// remainder becomes the parent's clip list. Marking must come first. The return value is always 1,
// also when nothing could be done.
int pgcValidateTree(WindowRecord *pParent, WindowRecord *pChild, int kind)
{
    ScreenRecord *pScreen = pParent->drawable.pScreen;
    PgcScreenRec *s = pgcScreenPriv(pScreen);
    PgcWindowRec *pp = pgcWindowPriv(pParent);
    if (!pChild)
        pChild = pParent->firstChild;
    // An unmapped window may sit deeper than directly below pParent. This level is then validated
    // from the ancestor that is pParent's own child, and the real level is handled by the
    // recursion at the end. If the climb never meets pParent, nothing is touched.
    WindowRecord *deeper = nullptr;
    if (kind == VTUnmap && pChild && pChild->parent != pParent) {
        deeper = pChild;
        while (pChild->parent && pChild->parent != pParent)
            pChild = pChild->parent;
        if (!pChild->parent)
            return 1;
    }
    if (!valOf(pParent))
        pgcMarkWindow(pParent);
    ValidateRec *pval = valOf(pParent);
    if (!pval)
        return 1;

    const bool parentMain = pp->mainLayer != 0;
    RegionRecord T[2];
    miRegionSetUp(&T[0], nullptr, 1);
    miRegionSetUp(&T[1], nullptr, 1);
    int viewvals = 0;
    if (s->overlay) {
        for (WindowRecord *c = pChild; c; c = c->nextSib)
            if (c->valdata)
                addToUniverses(c, &T[0], &T[1], &viewvals);
        // Restacking only moves space between the children, so the parent's clip stays out of the
        // pool and is not replaced further down. The root keeps its pair of clips in the screen
        // private rather than in its window private.
        if (kind != VTStack) {
            if (!pParent->parent) {
                miRegionAppend(&T[0], &s->rootClipPair[0]);
                miRegionAppend(&T[1], &s->rootClipPair[1]);
            } else if (parentMain) {
                miRegionAppend(&T[0], &pp->clipPair[0]);
                miRegionAppend(&T[1], &pp->clipPair[1]);
            } else {
                miRegionAppend(&T[0], &pParent->clipList);
            }
        }
    } else if (pChild) {
        if (forwardOrder(pChild, pParent->lastChild)) {
            for (WindowRecord *c = pChild; c; c = c->nextSib)
                if (c->valdata) {
                    miRegionAppend(&T[0], &c->borderClip);
                    if (c->viewable)
                        viewvals++;
                }
        } else {
            for (WindowRecord *c = pParent->lastChild; c; c = c->prevSib) {
                if (c->valdata) {
                    miRegionAppend(&T[0], &c->borderClip);
                    if (c->viewable)
                        viewvals++;
                }
                if (c == pChild)
                    break;
            }
        }
    }
    if (!s->overlay && kind != VTStack)
        miRegionAppend(&T[0], &pParent->clipList);
    int dummy;
    // The pools were filled by plain appending. They have to be turned into proper regions before
    // computeClips intersects with them.
    miRegionValidate(&T[0], &dummy);
    miRegionValidate(&T[1], &dummy);

    bool overlap = true;
    RegionRecord all;
    miRegionSetUp(&all, nullptr, 1);
    // With a single viewable child there is nothing to gain from a union. Only marked children go
    // into it, since only their space was put into the pool.
    if (kind != VTStack && pp->crossLayerCount == 0 && viewvals > 1 && pChild)
        overlap = childUnion(pChild, pParent->lastChild, true, &all);

    Universe U = { { &T[0], &T[1] } };
    RegionRecord scratch;
    miRegionSetUp(&scratch, nullptr, 1);
    for (WindowRecord *c = pChild; c;) {
        WindowRecord *next = c->nextSib;
        if (c->viewable) {
            if (c->valdata) {
                computeClips(c, pScreen, U, kind, &scratch);
                // Unmarked siblings are not subtracted here, unlike in computeClips: their space
                // never entered the pool.
                if (overlap)
                    subtractChild(c, U);
            } else if (c->visibility == VisibilityNotViewable) {
                // This window has become viewable, yet nobody marked it, so no space was found for
                // it. Its subtree is recorded as fully obscured, so that it no longer reads as not
                // viewable.
                treeObscured(c);
            }
        } else if (c->valdata) {
            cleanUpUnviewable(c);
        }
        c = next;
    }
    miRegionFreeData(&scratch);
    if (!overlap) {
        miSubtract(&T[0], &T[0], &all);
        if (parentMain)
            miSubtract(&T[1], &T[1], &all);
    }
    miRegionFreeData(&all);

    miRegionClear(&pval->exposed);
    miRegionClear(&pval->borderExposed);
    RegionRecord *mine = &T[parentMain ? 1 : 0];
    if (kind != VTStack) {
        // Mapping a child can only take space from the parent, so there is nothing to expose. For
        // the other kinds the gain over the old clip list is exposed, which must be computed
        // before that list is replaced below.
        if (kind != VTMap)
            miSubtract(&pval->exposed, mine, &pParent->clipList);
        if (pParent->backStorage && pScreen->SaveDoomedAreas) {
            RegionRecord doomed;
            miRegionSetUp(&doomed, nullptr, 1);
            miSubtract(&doomed, &pParent->clipList, mine);
            pScreen->SaveDoomedAreas(pParent, &doomed, 0, 0);
            miRegionFreeData(&doomed);
        }
        miRegionCopy(&pParent->clipList, mine);
        if (!pParent->parent && s->overlay) {
            miRegionCopy(&s->rootClipPair[0], &T[0]);
            miRegionCopy(&s->rootClipPair[1], &T[1]);
        } else if (parentMain) {
            miRegionCopy(&pp->clipPair[0], &T[0]);
            miRegionCopy(&pp->clipPair[1], &T[1]);
        }
        if (s->overlay && pp->primaryID != -1)
            queueForDisplayID(pParent, false);
        pParent->drawable.serialNumber = NextSerialNumber();
    }
    miRegionFreeData(&T[0]);
    miRegionFreeData(&T[1]);
    if (pScreen->ClipNotify)
        pScreen->ClipNotify(pParent, 0, 0);
    // pChild stood for an ancestor on this level. The same unmap is now validated once more at the
    // level where the window really lives, with the clips just computed as its starting point.
    if (deeper && deeper->parent && deeper->parent != pParent)
        pgcValidateTree(deeper->parent, deeper, VTUnmap);
    return 1;
}

// The validation only queues areas by display ID; they take effect here, once the tree is
// finished.
void pgcPostValidateTree(WindowRecord *pParent, WindowRecord *, int)
{
    if (pParent)
        pgcUpdateDisplayID(pParent->drawable.pScreen);
}

// Moves the queued areas to their new display IDs. Each ID's area loses what is queued for the
// others and gains what is queued for itself. If ID 0 holds x 0 to 100 and 40 to 60 is queued for
// ID 1, then ID 0 keeps 0 to 40 and 60 to 100, and ID 1 gains 40 to 60.
void pgcUpdateDisplayID(ScreenRecord *pScreen)
{
    PgcScreenRec *s = pgcScreenPriv(pScreen);
    if (!s->overlay || s->layerCount <= 0 || !s->layerClip[0] || !s->layerClip[1])
        return;
    const int n = s->layerCount;
    RegionRecord *current = s->layerClip[0];
    RegionRecord *queued = s->layerClip[1];
    int dummy;
    // Every queue is used as an operand for every ID, so all of them have to be validated before
    // the first area is computed. For the same reason they are cleared only after the whole loop.
    for (int i = 0; i < n; i++)
        miRegionValidate(&queued[i], &dummy);
    RegionRecord next, gained;
    miRegionSetUp(&next, nullptr, 1);
    miRegionSetUp(&gained, nullptr, 1);
    for (int i = 0; i < n; i++) {
        miRegionCopy(&next, &current[i]);
        for (int j = 0; j < n; j++)
            if (j != i)
                miSubtract(&next, &next, &queued[j]);
        miUnion(&next, &next, &queued[i]);
        if (i == 1 && s->layerPixmap[1] && drawOwned(pScreen)) {
            // Where the main layer becomes visible the overlay shows through.
            miSubtract(&gained, &next, &current[1]);
            DrawOpsRec *ops = pgcDrawOps(&s->layerPixmap[1]->drawable);
            if (ops && ops->DrawSolidBox && miRegionHasBoxes(&gained))
                ops->DrawSolidBox(&s->layerPixmap[1]->drawable, RegionBoxCount(&gained), RegionBoxes(&gained),
                                  GXcopy, ~0UL, transparentPixel);
        }
        miRegionCopy(&current[i], &next);
    }
    for (int i = 0; i < n; i++)
        miRegionClear(&queued[i]);
    miRegionFreeData(&next);
    miRegionFreeData(&gained);
}

// Marks the windows whose clips may change with pWin and returns whether there were any. With
// pFirst equal to pWin its own viewable subtree is marked too; otherwise the search starts at
// pFirst. If ppLayerWin is given, it receives the window from whose parent the caller must
// validate, which can lie above pWin when layers mix.
int pgcMarkOverlappedWindows(WindowRecord *pWin, WindowRecord *pFirst, WindowRecord **ppLayerWin)
{
    ScreenRecord *pScreen = pWin->drawable.pScreen;
    void (*markWindow)(WindowRecord *) = pScreen->MarkWindow;
    bool anyMarked = false;
    WindowRecord *layerWin = pWin;
    WindowRecord *start = nullptr;
    const bool crossParent = pWin->parent && pgcWindowPriv(pWin->parent)->crossLayerCount != 0;

    // The ancestor whose siblings may show through the window's layer.
    auto findAncestor = [&](bool mark) -> WindowRecord * {
        WindowRecord *a = pWin;
        // Climbs from the parent and stops at an ancestor whose own parent is the root or a
        // main-layer window. For a child of the root the loop doesn't run and the result is pWin
        // itself.
        for (WindowRecord *p = pWin->parent; p && p->parent; p = p->parent) {
            if (mark)
                markWindow(p);
            a = p;
            if (!p->parent->parent || isMain(p->parent))
                break;
        }
        return a;
    };

    if (pWin == pFirst) {
        for (WindowRecord *c = pWin; c;) {
            if (!c->viewable) {
                c = nextInTree(c, pWin, false);
                continue;
            }
            markWindow(c);
            c = nextInTree(c, pWin, true);
        }
        anyMarked = true;
        if (ppLayerWin && crossParent) {
            // The ancestors passed on the way are marked as well, because computeClips descends
            // only into marked children and would otherwise never reach pWin from the higher
            // level.
            layerWin = findAncestor(true);
            start = layerWin != pWin ? layerWin : pWin->nextSib;
        } else {
            start = pFirst->nextSib;
        }
    } else {
        start = pFirst;
        if (ppLayerWin && crossParent) {
            WindowRecord *a = findAncestor(false);
            if (a != pWin) {
                layerWin = a;
                start = a;
            }
        }
    }

    if (start) {
        BoxRecord *box = miRegionBounds(&pWin->borderSize);
        WindowRecord *last = start->parent->lastChild;
        for (WindowRecord *c = start; c;) {
            bool enter = false;
            if (c->viewable && !(c == pWin && pWin == pFirst)) {
                bool inMarkedCross = false;
                // Below a marked window with descendants in the other layer, viewable windows are
                // marked without the overlap test.
                for (WindowRecord *a = c->parent; a && a != start->parent; a = a->parent)
                    if (a->valdata && pgcWindowPriv(a)->crossLayerCount) {
                        inMarkedCross = true;
                        break;
                    }
                if (inMarkedCross || miRectIn(&c->borderSize, box)) {
                    markWindow(c);
                    anyMarked = true;
                    enter = true;
                }
            }
            if (enter && c->firstChild) {
                c = c->firstChild;
                continue;
            }
            // At the end of a list of siblings the walk climbs back until there is a next one. It
            // ends on the last sibling of the start window, so it never leaves the starting level
            // upwards.
            while (c != last && !c->nextSib)
                c = c->parent;
            if (c == last)
                break;
            c = c->nextSib;
        }
    }
    // Validation runs on the parent of the layer window, and pgcHandleExposures skips unmarked
    // subtrees, so this parent needs a mark of its own.
    if (anyMarked && layerWin->parent)
        markWindow(layerWin->parent);
    if (ppLayerWin)
        *ppLayerWin = layerWin;
    return anyMarked;
}

WindowRecord *pgcGetLayerWindow(WindowRecord *pWin)
{
    if (pgcWindowPriv(pWin)->crossLayerCount == 0)
        return pWin->firstChild;
    WindowRecord *w = pWin;
    // Climbs while the parent is an overlay window below the root. The result is thus a child of
    // the root or of a main-layer window, a level at which the main planes can be shared out.
    while (w->parent && w->parent->parent && !isMain(w->parent))
        w = w->parent;
    return w;
}

void pgcMarkUnrealizedWindow(WindowRecord *pChild, WindowRecord *pWin, int fromConfigure)
{
    if (!crossesLayer(pChild)) {
        // The clips of the unmapped window itself are kept unless a configure caused this: the
        // validation still needs its border clip to return the space. Its descendants can be
        // emptied at once, as that clip includes theirs.
        if (pChild != pWin || fromConfigure)
            emptyClips(pChild, true);
    } else if (!pChild->valdata) {
        // The clips of a window in the other layer are not part of its parent's, so they are left
        // alone for now. The mark leads cleanUpUnviewable to this window, where they are emptied
        // and the ancestor counts lowered.
        pChild->valdata = UnmapValData;
    }
}

// A tree walk callback: value is the region whose pixels are still good, and everything else in
// the clip list and the visible border is exposed. An unmarked window ends the walk on its branch.
int pgcRecomputeExposures(WindowRecord *pWin, void *value)
{
    ValidateRec *v = valOf(pWin);
    if (!v)
        return WT_NOMATCH;
    auto *valid = static_cast<RegionRecord *>(value);
    miSubtract(&v->exposed, &pWin->clipList, valid);
    miSubtract(&v->borderExposed, &pWin->borderClip, &pWin->winSize);
    miSubtract(&v->borderExposed, &v->borderExposed, valid);
    return WT_WALKCHILDREN;
}

int pgcRecomputeLayerExposures(WindowRecord *pWin, void *value)
{
    ValidateRec *v = valOf(pWin);
    if (!v)
        return WT_NOMATCH;
    // Here value points to two regions, [0] for the visible planes and [1] for the main planes,
    // and the window's layer picks one.
    RegionRecord *valid = static_cast<RegionRecord *>(value) + (isMain(pWin) ? 1 : 0);
    miSubtract(&v->exposed, &pWin->clipList, valid);
    miSubtract(&v->borderExposed, &pWin->borderClip, &pWin->winSize);
    miSubtract(&v->borderExposed, &v->borderExposed, valid);
    return WT_WALKCHILDREN;
}

// The last step after a validation: repaints borders, reports exposed interiors and frees each
// record, which unmarks the tree for the next operation. Nothing below an unmarked window is
// looked at, so a marked window needs marked ancestors up to pWin.
void pgcHandleExposures(WindowRecord *pWin)
{
    ScreenRecord *pScreen = pWin->drawable.pScreen;
    for (WindowRecord *c = pWin; c;) {
        if (!c->valdata) {
            c = nextInTree(c, pWin, false);
            continue;
        }
        if (ValidateRec *v = valOf(c)) {
            if (miRegionHasBoxes(&v->borderExposed))
                pScreen->PaintWindowBorder(c, &v->borderExposed, PW_BORDER);
            if (miRegionHasBoxes(&v->exposed))
                pScreen->WindowExposures(c, &v->exposed, nullptr);
        }
        freeVal(c);
        c = nextInTree(c, pWin, true);
    }
}

void pgcChangeBorderWidth(WindowRecord *pWin, unsigned int width)
{
    const unsigned int oldWidth = pWin->borderWidth;
    if (oldWidth == width || !pWin->parent)
        return;
    ScreenRecord *pScreen = pWin->drawable.pScreen;
    const bool wasViewable = pWin->viewable;
    WindowRecord *pLayerWin = pWin;
    bool anyMarked = false;
    pWin->borderWidth = uint16_t(width);
    SetBorderSize(pWin);
    if (wasViewable) {
        if (width < oldWidth)
            anyMarked = pScreen->MarkOverlappedWindows(pWin, pWin->nextSib, &pLayerWin);
        else
            anyMarked = pScreen->MarkOverlappedWindows(pWin, pWin, &pLayerWin);
        if (ValidateRec *v = valOf(pWin))
            v->borderVisible = nullptr;
        if (anyMarked) {
            // Validation starts at the layer window's parent, which may be above pWin's own
            // parent. The exposures must follow it, since they consume and free the records it
            // filled, and the post-validation hook comes last.
            pScreen->ValidateTree(pLayerWin->parent, pLayerWin, VTOther);
            pScreen->HandleExposures(pLayerWin->parent);
        }
        if (anyMarked && pScreen->PostValidateTree)
            pScreen->PostValidateTree(pLayerWin->parent, pLayerWin, VTOther);
    }
    if (pWin->realized)
        WindowsRestructured();
}

// ---- Debug printers ----

int pgcPrintRegion(RegionRecord *region)
{
    const int n = RegionBoxCount(region);
    // A region without a data block has no allocated list of boxes, so its size is printed as 0.
    const int size = region->data ? int(region->data->capacity) : 0;
    const BoxRecord *b = RegionBoxes(region);
    ErrorF("num: %d size: %d\n", n, size);
    ErrorF("extents: %d %d %d %d\n", region->extents.x1, region->extents.y1, region->extents.x2, region->extents.y2);
    for (int i = 0; i < n; i++)
        ErrorF("%d %d %d %d \n", b[i].x1, b[i].y1, b[i].x2, b[i].y2);
    ErrorF("\n");
    return n;
}

void PrintRegion(RegionRecord *region, int indent)
{
    const int n = RegionBoxCount(region);
    const int size = region->data ? int(region->data->capacity) : 0;
    const BoxRecord *b = RegionBoxes(region);
    const int pad = indent + 2;
    // The width given for the empty string is what produces the indentation: an indent of 4 prints
    // six spaces before the numbers.
    ErrorF("%*snum: %d size: %d\n", pad, "", n, size);
    ErrorF("%*sextents: %d %d %d %d\n", pad, "", region->extents.x1, region->extents.y1, region->extents.x2,
           region->extents.y2);
    for (int i = 0; i < n; i++)
        ErrorF("%*s%d %d %d %d \n", pad, "", b[i].x1, b[i].y1, b[i].x2, b[i].y2);
    ErrorF("%*s\n", pad, "");
}

void PrintChildStat(WindowRecord *pWin, int indent)
{
    for (WindowRecord *w = pWin; w; w = w->nextSib) {
        ErrorF("%*s", indent, "");
        ErrorF("%x, ", unsigned(w->drawable.id));
        ErrorF("d=%d, ", w->drawable.depth);
        ErrorF(w->mapped ? "mapped, " : "unmapped, ");
        ErrorF(w->viewable ? "viewable\n" : "NotViewable\n");
        if (w->mapped && w->viewable && w->drawable.drawableClass != InputOnly) {
            PrintRegion(&w->winSize, indent);
            PrintRegion(&w->borderSize, indent);
            PgcWindowRec *p = pgcWindowPriv(w);
            // The middle two regions are swapped for printing, giving the order 0, 2, 1, 3: clip
            // and border clip of the visible planes, then the same two for the main planes.
            if (p->mainLayer)
                for (int i = 0; i < 4; i++)
                    PrintRegion(&p->clipPair[i == 1 ? 2 : i == 2 ? 1 : i], indent);
        }
        if (w->firstChild)
            PrintChildStat(w->firstChild, indent + 2);
    }
}

void PrintTreeStat(void)
{
    for (int i = 0; i < screenInfo.numScreens; i++) {
        ErrorF("WINDOW %d\n", i);
        if (WindowTable && WindowTable[i])
            PrintChildStat(WindowTable[i], 4);
    }
}

} // extern "C"
