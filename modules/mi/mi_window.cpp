// The window layer: clip lists recomputed from the window tree, and the
// exposures that follow.
//
// Marking takes a snapshot of every window of the screen (its clip list
// and place before the change). Validation recomputes the border clip and
// clip list of every window from the top down; the exposed part of a
// window is its new clip list without what still holds valid pixels: the
// old clip list, moved along when the window moved with its contents
// copied (CopyWindow), nothing when it changed size. Handling the
// exposures repaints each marked window's visible border, paints the
// exposed background and sends Expose, parents before children.
#include "vantor/mi.h"

#include "vantor/module_libc.h"
#include "vantor/os.h"

namespace {

// A window's state before the change being validated.
struct MiValidate {
    RegionRecord oldClip;  // clip list before, screen coordinates
    RegionRecord exposed;  // computed by validation
    int16_t oldX, oldY;    // screen position of the interior before
    uint16_t oldWidth, oldHeight;
    uint8_t contentsLost;  // the window's pixels did not follow it
    uint8_t validated;
};

MiValidate *snapshotOf(WindowRecord *pWin)
{
    void *v = pWin->valdata;
    return v && v != UnmapValData ? static_cast<MiValidate *>(v) : nullptr;
}

// The first window of the walk in pre-order after pWin (children first,
// then siblings from the top), staying inside top; null at the end.
WindowRecord *nextInTree(WindowRecord *pWin, WindowRecord *top, bool intoChildren)
{
    if (intoChildren && pWin->firstChild)
        return pWin->firstChild;
    while (pWin != top && !pWin->nextSib)
        pWin = pWin->parent;
    return pWin == top ? nullptr : pWin->nextSib;
}

WindowRecord *rootOf(WindowRecord *pWin)
{
    while (pWin->parent)
        pWin = pWin->parent;
    return pWin;
}

void markOne(WindowRecord *pWin)
{
    if (snapshotOf(pWin))
        return;
    auto *v = static_cast<MiValidate *>(Xalloc(sizeof(MiValidate)));
    if (!v) {
        // Without a snapshot the window counts as all new.
        pWin->valdata = nullptr;
        return;
    }
    miRegionSetUp(&v->oldClip, nullptr, 1);
    miRegionSetUp(&v->exposed, nullptr, 1);
    miRegionCopy(&v->oldClip, &pWin->clipList);
    v->oldX = pWin->drawable.x;
    v->oldY = pWin->drawable.y;
    v->oldWidth = pWin->drawable.width;
    v->oldHeight = pWin->drawable.height;
    v->contentsLost = 0;
    v->validated = 0;
    pWin->valdata = v;
}

void markScreen(WindowRecord *pAny)
{
    WindowRecord *root = rootOf(pAny);
    for (WindowRecord *w = root; w; w = nextInTree(w, root, true))
        markOne(w);
}

void freeSnapshot(WindowRecord *pWin)
{
    MiValidate *v = snapshotOf(pWin);
    if (v) {
        miRegionFreeData(&v->oldClip);
        miRegionFreeData(&v->exposed);
        Xfree(v);
    }
    pWin->valdata = nullptr;
}

// The full outer box of a window, screen coordinates, clamped.
BoxRecord outerBox(const WindowRecord *pWin)
{
    int bw = pWin->borderWidth;
    auto clamp = [](int v) -> int16_t { return static_cast<int16_t>(v < -32767 ? -32767 : v > 32767 ? 32767 : v); };
    BoxRecord box = {clamp(pWin->drawable.x - bw), clamp(pWin->drawable.y - bw),
                     clamp(pWin->drawable.x + pWin->drawable.width + bw),
                     clamp(pWin->drawable.y + pWin->drawable.height + bw)};
    return box;
}

void emptySubtree(WindowRecord *pWin)
{
    for (WindowRecord *w = pWin; w; w = nextInTree(w, pWin, true)) {
        miRegionClear(&w->clipList);
        miRegionClear(&w->borderClip);
    }
}

void updateVisibility(WindowRecord *pWin)
{
    int state = VisibilityFullyObscured;
    if (miRegionHasBoxes(&pWin->borderClip)) {
        BoxRecord box = outerBox(pWin);
        state = miRectIn(&pWin->borderClip, &box) == 1 ? VisibilityUnobscured : VisibilityPartiallyObscured;
    }
    if (static_cast<int>(pWin->visibility) == state)
        return;
    pWin->visibility = static_cast<uint32_t>(state);
    if ((pWin->eventMask | wOtherEventMasks(pWin)) & VisibilityChangeMask)
        SendVisibilityNotify(pWin);
}

// With pWin's border clip set (the part of the screen where the window,
// border included, shows): its clip list, and the border clips of its
// children, each cut by the siblings above it.
void computeClips(WindowRecord *pWin)
{
    miIntersect(&pWin->clipList, &pWin->borderClip, &pWin->winSize);
    for (WindowRecord *pChild = pWin->firstChild; pChild; pChild = pChild->nextSib) {
        if (!pChild->viewable) {
            emptySubtree(pChild);
            continue;
        }
        miIntersect(&pChild->borderClip, &pWin->clipList, &pChild->borderSize);
        miSubtract(&pWin->clipList, &pWin->clipList, &pChild->borderSize);
    }
    pWin->drawable.serialNumber = NextSerialNumber();
    updateVisibility(pWin);
    ScreenRecord *pScreen = pWin->drawable.pScreen;
    if (pScreen->ClipNotify)
        pScreen->ClipNotify(pWin, 0, 0);
}

// Every viewable window from the root down, without recursion, so the
// depth of the tree a client builds does not matter.
void computeAllClips(WindowRecord *root)
{
    miRegionCopy(&root->borderClip, &root->winSize);
    WindowRecord *w = root;
    while (w) {
        if (w->viewable) {
            computeClips(w);
            w = nextInTree(w, root, true);
        } else {
            w = nextInTree(w, root, false);
        }
    }
}

void computeExposed(WindowRecord *pWin)
{
    MiValidate *v = snapshotOf(pWin);
    if (!v)
        return;
    v->validated = 1;
    if (!pWin->viewable) {
        miRegionClear(&v->exposed);
        return;
    }
    bool resized = v->oldWidth != pWin->drawable.width || v->oldHeight != pWin->drawable.height;
    if (v->contentsLost || resized) {
        miRegionCopy(&v->exposed, &pWin->clipList);
        return;
    }
    int dx = pWin->drawable.x - v->oldX;
    int dy = pWin->drawable.y - v->oldY;
    if (dx || dy)
        miTranslateRegion(&v->oldClip, dx, dy);
    miSubtract(&v->exposed, &pWin->clipList, &v->oldClip);
}

} // namespace

extern "C" {

int miMarkOverlappedWindows(WindowRecord *pWin, WindowRecord *, WindowRecord **ppLayerWin)
{
    markScreen(pWin);
    if (ppLayerWin)
        *ppLayerWin = pWin;
    return TRUE;
}

void miMarkWindow(WindowRecord *pWin)
{
    markScreen(pWin);
}

void miMarkUnrealizedWindow(WindowRecord *, WindowRecord *, int) {}

WindowRecord *miGetLayerWindow(WindowRecord *pWin)
{
    return pWin->firstChild;
}

// Save-unders are not kept by this layer.
int miChangeSaveUnder(WindowRecord *, WindowRecord *)
{
    return FALSE;
}

void miPostChangeSaveUnder(WindowRecord *, WindowRecord *) {}

int miValidateTree(WindowRecord *pParent, WindowRecord *, int)
{
    WindowRecord *root = rootOf(pParent);
    if (root->viewable) {
        computeAllClips(root);
    } else {
        emptySubtree(root);
    }
    for (WindowRecord *w = root; w; w = nextInTree(w, root, true))
        computeExposed(w);
    return TRUE;
}

void miHandleValidateExposures(WindowRecord *pWin)
{
    WindowRecord *root = rootOf(pWin);
    ScreenRecord *pScreen = root->drawable.pScreen;
    RegionRecord border;
    miRegionSetUp(&border, nullptr, 1);
    for (WindowRecord *w = root; w; w = nextInTree(w, root, true)) {
        MiValidate *v = snapshotOf(w);
        if (!v) {
            w->valdata = nullptr;
            continue;
        }
        if (v->validated && w->viewable) {
            if (w->borderWidth) {
                miSubtract(&border, &w->borderClip, &w->winSize);
                if (miRegionHasBoxes(&border))
                    pScreen->PaintWindowBorder(w, &border, PW_BORDER);
            }
            if (miRegionHasBoxes(&v->exposed))
                pScreen->WindowExposures(w, &v->exposed, nullptr);
        }
        freeSnapshot(w);
    }
    miRegionFreeData(&border);
}

void miMoveWindow(WindowRecord *pWin, int x, int y, WindowRecord *pNextSib, int kind)
{
    WindowRecord *pParent = pWin->parent;
    if (!pParent)
        return;
    ScreenRecord *pScreen = pWin->drawable.pScreen;
    bool wasViewable = pWin->viewable;
    xPoint oldOrigin = {pWin->drawable.x, pWin->drawable.y};
    RegionRecord oldRegion;
    miRegionSetUp(&oldRegion, nullptr, 1);
    if (wasViewable) {
        markScreen(pWin);
        miRegionCopy(&oldRegion, &pWin->borderClip);
    }
    int bw = pWin->borderWidth;
    pWin->origin.x = static_cast<int16_t>(x + bw);
    pWin->origin.y = static_cast<int16_t>(y + bw);
    pWin->drawable.x = static_cast<int16_t>(pParent->drawable.x + x + bw);
    pWin->drawable.y = static_cast<int16_t>(pParent->drawable.y + y + bw);
    SetWinSize(pWin);
    SetBorderSize(pWin);
    pScreen->PositionWindow(pWin, pWin->drawable.x, pWin->drawable.y);
    if (pWin->nextSib != pNextSib)
        MoveWindowInStack(pWin, pNextSib);
    ResizeChildrenWinSize(pWin, pWin->drawable.x - oldOrigin.x, pWin->drawable.y - oldOrigin.y, 0, 0);
    if (wasViewable) {
        pScreen->ValidateTree(pParent, nullptr, kind);
        pScreen->CopyWindow(pWin, oldOrigin, &oldRegion);
        pScreen->HandleExposures(pParent);
        if (pScreen->PostValidateTree)
            pScreen->PostValidateTree(pParent, nullptr, kind);
    }
    miRegionFreeData(&oldRegion);
    if (pWin->realized)
        WindowsRestructured();
}

void miSlideAndSizeWindow(WindowRecord *pWin, int x, int y, unsigned int w, unsigned int h, WindowRecord *pSib)
{
    WindowRecord *pParent = pWin->parent;
    if (!pParent)
        return;
    ScreenRecord *pScreen = pWin->drawable.pScreen;
    bool wasViewable = pWin->viewable;
    int oldX = pWin->drawable.x;
    int oldY = pWin->drawable.y;
    int dw = static_cast<int>(w) - pWin->drawable.width;
    int dh = static_cast<int>(h) - pWin->drawable.height;
    if (wasViewable)
        markScreen(pWin);
    // Children with unmap gravity go away first, as part of the configure.
    if (dw || dh) {
        for (WindowRecord *pChild = pWin->firstChild; pChild; pChild = pChild->nextSib)
            if (pChild->winGravity == UnmapGravity)
                UnmapWindow(pChild, TRUE);
    }
    int bw = pWin->borderWidth;
    pWin->origin.x = static_cast<int16_t>(x + bw);
    pWin->origin.y = static_cast<int16_t>(y + bw);
    pWin->drawable.x = static_cast<int16_t>(pParent->drawable.x + x + bw);
    pWin->drawable.y = static_cast<int16_t>(pParent->drawable.y + y + bw);
    pWin->drawable.width = static_cast<uint16_t>(w);
    pWin->drawable.height = static_cast<uint16_t>(h);
    SetWinSize(pWin);
    SetBorderSize(pWin);
    pScreen->PositionWindow(pWin, pWin->drawable.x, pWin->drawable.y);
    if (pWin->nextSib != pSib)
        MoveWindowInStack(pWin, pSib);
    ResizeChildrenWinSize(pWin, pWin->drawable.x - oldX, pWin->drawable.y - oldY, dw, dh);
    if (wasViewable) {
        // The window's pixels and its inferiors' are not carried along.
        for (WindowRecord *c = pWin; c; c = nextInTree(c, pWin, true)) {
            MiValidate *v = snapshotOf(c);
            if (v)
                v->contentsLost = 1;
        }
        pScreen->ValidateTree(pParent, nullptr, VTOther);
        pScreen->HandleExposures(pParent);
        if (pScreen->PostValidateTree)
            pScreen->PostValidateTree(pParent, nullptr, VTOther);
    }
    if (pWin->realized)
        WindowsRestructured();
}

void miChangeBorderWidth(WindowRecord *pWin, unsigned int width)
{
    if (pWin->borderWidth == width || !pWin->parent)
        return;
    ScreenRecord *pScreen = pWin->drawable.pScreen;
    bool wasViewable = pWin->viewable;
    if (wasViewable)
        markScreen(pWin);
    pWin->borderWidth = static_cast<uint16_t>(width);
    SetBorderSize(pWin);
    if (wasViewable) {
        pScreen->ValidateTree(pWin->parent, pWin, VTOther);
        pScreen->HandleExposures(pWin->parent);
        if (pScreen->PostValidateTree)
            pScreen->PostValidateTree(pWin->parent, pWin, VTOther);
    }
}

void miSendExposures(WindowRecord *pWin, RegionRecord *pRgn, int dx, int dy)
{
    int count = RegionBoxCount(pRgn);
    const BoxRecord *box = RegionBoxes(pRgn);
    if (!miRegionHasBoxes(pRgn))
        return;
    auto *events = static_cast<xEvent *>(Xalloc(static_cast<long>(count) * static_cast<long>(sizeof(xEvent))));
    if (!events)
        return;
    memset(events, 0, static_cast<size_t>(count) * sizeof(xEvent));
    for (int i = 0; i < count; i++) {
        xEvent &e = events[i];
        e.u.u.type = Expose;
        e.u.expose.window = pWin->drawable.id;
        e.u.expose.x = static_cast<CARD16>(box[i].x1 - dx);
        e.u.expose.y = static_cast<CARD16>(box[i].y1 - dy);
        e.u.expose.width = static_cast<CARD16>(box[i].x2 - box[i].x1);
        e.u.expose.height = static_cast<CARD16>(box[i].y2 - box[i].y1);
        e.u.expose.count = static_cast<CARD16>(count - 1 - i);
    }
    DeliverEvents(pWin, events, count, nullptr);
    Xfree(events);
}

void miWindowExposures(WindowRecord *pWin, RegionRecord *prgn, RegionRecord *)
{
    if (!prgn || !miRegionHasBoxes(prgn))
        return;
    pWin->drawable.pScreen->PaintWindowBackground(pWin, prgn, PW_BACKGROUND);
    if ((pWin->eventMask | wOtherEventMasks(pWin)) & ExposureMask)
        miSendExposures(pWin, prgn, pWin->drawable.x, pWin->drawable.y);
}

void miClearToBackground(WindowRecord *pWin, int x, int y, int w, int h, int generateExposures)
{
    int64_t x1 = int64_t{pWin->drawable.x} + x;
    int64_t y1 = int64_t{pWin->drawable.y} + y;
    int64_t x2 = w ? x1 + w : int64_t{pWin->drawable.x} + pWin->drawable.width;
    int64_t y2 = h ? y1 + h : int64_t{pWin->drawable.y} + pWin->drawable.height;
    auto clamp = [](int64_t v) -> int16_t { return static_cast<int16_t>(v < -32767 ? -32767 : v > 32767 ? 32767 : v); };
    BoxRecord box = {clamp(x1), clamp(y1), clamp(x2), clamp(y2)};
    if (box.x2 <= box.x1 || box.y2 <= box.y1)
        return;
    RegionRecord reg;
    miRegionSetUp(&reg, &box, 1);
    miIntersect(&reg, &reg, &pWin->clipList);
    ScreenRecord *pScreen = pWin->drawable.pScreen;
    if (generateExposures)
        pScreen->WindowExposures(pWin, &reg, nullptr);
    else if (pWin->backgroundState != BackgroundStateNone && miRegionHasBoxes(&reg))
        pScreen->PaintWindowBackground(pWin, &reg, PW_BACKGROUND);
    miRegionFreeData(&reg);
}

int miShapedWindowIn(ScreenRecord *, RegionRecord *universe, RegionRecord *bounding, BoxRecord *rect, int x, int y)
{
    bool someIn = false;
    bool someOut = false;
    int n = RegionBoxCount(bounding);
    const BoxRecord *box = RegionBoxes(bounding);
    if (!miRegionHasBoxes(bounding))
        return 0;
    auto clamp = [](int v) -> int16_t { return static_cast<int16_t>(v < -32767 ? -32767 : v > 32767 ? 32767 : v); };
    for (int i = 0; i < n; i++) {
        // The shape's box on the screen, cut to the rectangle.
        BoxRecord part = {clamp(box[i].x1 + x), clamp(box[i].y1 + y), clamp(box[i].x2 + x), clamp(box[i].y2 + y)};
        if (part.x1 < rect->x1)
            part.x1 = rect->x1;
        if (part.y1 < rect->y1)
            part.y1 = rect->y1;
        if (part.x2 > rect->x2)
            part.x2 = rect->x2;
        if (part.y2 > rect->y2)
            part.y2 = rect->y2;
        if (part.x1 >= part.x2 || part.y1 >= part.y2)
            continue;
        switch (miRectIn(universe, &part)) {
        case 1: someIn = true; break;
        case 2: return 2;
        default: someOut = true; break;
        }
        if (someIn && someOut)
            return 2;
    }
    return someIn ? 1 : 0;
}

} // extern "C"
