// The window tree and window attributes: root windows, creation and
// destruction, the optional record, attribute changes and the attribute
// reply, the size regions, tree walks and the save set of a closing client.
#include "dix/window.h"

#include <string.h>

#include <initializer_list>

#include "ddx/ddx.h"
#include "dix/events.h"
#include "dix/globals.h"
#include "dix/stubs.h"
#include "dix/window_internal.h"
#include "vantor/colormap.h"
#include "vantor/gc.h"
#include "vantor/hooks.h"
#include "vantor/os.h"
#include "vantor/pixmap.h"
#include "vantor/privates.h"
#include "vantor/resource.h"
#include "vantor/screen.h"

extern "C" {

// Indexed by a screen's myNum. pWindow is null while the screen has no saver window, and
// RealChildHead and NotClippedByChildren test it before treating the root differently.
ScreenSaverStuffRecord savedScreenInfo[MAXSCREENS];
// A running difference, not a total: changing saveUnder on a viewable window adds or subtracts 1
// where the DIX manages save-unders, and crushTree subtracts 1 for a viewable save-under window it
// destroys.
int deltaSaveUndersViewable = 0;
int numSaveUndersViewable = 0;

} // extern "C"

namespace {

// The attributes an InputOnly window accepts.
constexpr uint32_t kInputOnlyAttributes =
    CWWinGravity | CWEventMask | CWDontPropagate | CWOverrideRedirect | CWCursor;

// Root tile rows, one byte each, repeated to fill a 32-bit padded row.
constexpr uint8_t kTileLSB[4] = {0x88, 0x22, 0x44, 0x11};
constexpr uint8_t kTileMSB[4] = {0x11, 0x44, 0x22, 0x88};

// For a fresh record only: it overwrites optional and the child links without releasing anything.
// Both callers run it before they attach an optional record, which it would otherwise lose. The
// drawable, parent, nextSib, regions, border and background are left to the caller.
void setWindowDefaults(WindowRecord *pWin)
{
    pWin->prevSib = nullptr;
    pWin->firstChild = nullptr;
    pWin->lastChild = nullptr;
    pWin->valdata = nullptr;
    pWin->optional = nullptr;
    // With no optional record, TRUE means that the window has no cursor of its own and FALSE means
    // that it inherits one from the nearest ancestor with a record. windowCursor and
    // MakeWindowOptional depend on this distinction.
    pWin->cursorIsNone = TRUE;
    pWin->backingStore = NotUseful;
    pWin->DIXsaveUnder = FALSE;
    pWin->backStorage = nullptr;
    pWin->mapped = FALSE;
    pWin->realized = FALSE;
    pWin->viewable = FALSE;
    pWin->visibility = VisibilityNotViewable;
    pWin->overrideRedirect = FALSE;
    pWin->saveUnder = FALSE;
    pWin->bitGravity = ForgetGravity;
    pWin->winGravity = NorthWestGravity;
    pWin->eventMask = 0;
    pWin->deliverableEvents = 0;
    pWin->dontPropagate = 0;
    pWin->forcedBS = FALSE;
}

// The whole screen box clamped to the 16-bit coordinate range.
BoxRecord clampedBox(int64_t x1, int64_t y1, int64_t x2, int64_t y2)
{
    // The range is symmetric, -32767 to 32767, so a clamped edge can be negated and still fit. The
    // 64-bit arguments let callers add position and size first: 32000 + 2000 = 34000 becomes 32767
    // instead of wrapping to a negative edge.
    auto clamp = [](int64_t v) -> int16_t { return static_cast<int16_t>(v < -32767 ? -32767 : v > 32767 ? 32767 : v); };
    BoxRecord box = {clamp(x1), clamp(y1), clamp(x2), clamp(y2)};
    return box;
}

// Prepares an empty region in storage the caller owns. It has to run before the region is an
// operand or a destination, since a record on the stack starts out with undefined contents.
void emptyRegion(RegionRecord *region)
{
    miRegionSetUp(region, nullptr, 1);
}

// Gives up one reference, the counterpart of the refcnt++ made when a window takes a pixmap. Null
// is accepted. The caller must first check borderIsPixel or backgroundState, because the same
// storage may hold a pixel value instead.
void releasePixmap(PixmapRecord *pPixmap)
{
    if (pPixmap)
        pPixmap->drawable.pScreen->DestroyPixmap(pPixmap);
}

// An attribute value above max is BadValue, reported with the value.
bool refuseAbove(ClientPtr client, XID value, XID max, int *error)
{
    // XID is unsigned, so this one comparison covers the whole range. The result is true when the
    // value was refused, and the attribute cases then break out before storing it.
    if (value <= max)
        return false;
    client->errorValue = value;
    *error = BadValue;
    return true;
}

// Releases what a window holds but neither unlinks it nor frees the record; DeleteWindow and
// crushTree do that afterwards. The optional record goes last because the shapes and the property
// list hang from it, and the screen's DestroyWindow hook runs while the window still has it.
void freeWindowResources(WindowRecord *pWin)
{
    ScreenRecord *pScreen = pWin->drawable.pScreen;
    DeleteWindowFromAnySaveSet(pWin);
    DeleteWindowFromAnySelections(pWin);
    DeleteWindowFromAnyEvents(pWin, TRUE);
    miRegionFreeData(&pWin->clipList);
    miRegionFreeData(&pWin->winSize);
    miRegionFreeData(&pWin->borderClip);
    miRegionFreeData(&pWin->borderSize);
    if (pWin->optional) {
        if (pWin->optional->boundingShape)
            miRegionDestroy(pWin->optional->boundingShape);
        if (pWin->optional->clipShape)
            miRegionDestroy(pWin->optional->clipShape);
        // The pointers are cleared because the optional record outlives its shapes for several
        // more calls, among them the screen hook, which would otherwise find freed regions.
        pWin->optional->boundingShape = nullptr;
        pWin->optional->clipShape = nullptr;
    }
    // The flags say whether a pixmap or a pixel is stored. Releasing without the test would take a
    // colour value for a pointer.
    if (!pWin->borderIsPixel)
        releasePixmap(pWin->border.pixmap);
    if (pWin->backgroundState == BackgroundStatePixmap)
        releasePixmap(pWin->background.pixmap);
    DeleteAllWindowProperties(pWin);
    pScreen->DestroyWindow(pWin);
    DisposeWindowOptional(pWin);
}

void sendDestroyNotify(WindowRecord *pWin)
{
    // The event is built only when the window or its parent has a taker for it. That needs the
    // parent link, so callers send it before the window is unlinked or its resources are freed.
    if (!dixwin::subStrSend(pWin, pWin->parent))
        return;
    xEvent event;
    // Clears the members that DestroyNotify does not set, so that no leftover stack contents go
    // out with the event. The other events built in this code are cleared for the same reason.
    memset(&event, 0, sizeof(event));
    event.u.u.type = DestroyNotify;
    event.u.destroyNotify.window = pWin->drawable.id;
    DeliverEvents(pWin, &event, 1, nullptr);
}

// Every inferior of pWin, children before their parents, siblings from
// the top-most; pWin itself stays.
void crushTree(WindowRecord *pWin)
{
    // The walk follows the tree links instead of recursing, so a deep tree costs no stack. If pWin
    // has children A and B, and A has A1 and A2, the order is A1, A2, A, B.
    WindowRecord *pChild = pWin->firstChild;
    if (!pChild)
        return;
    for (;;) {
        if (pChild->firstChild) {
            pChild = pChild->firstChild;
            continue;
        }
        for (;;) {
            // Parent and next sibling must be read before Xfree below. They are the only way to
            // continue once this window is gone.
            WindowRecord *pParent = pChild->parent;
            sendDestroyNotify(pChild);
            // Naming RT_WINDOW makes FreeResource drop the id without running the window's delete
            // procedure. Otherwise DeleteWindow would free the same record that this loop is about
            // to free.
            FreeResource(pChild->drawable.id, RT_WINDOW);
            WindowRecord *pSib = pChild->nextSib;
            // Must come before viewable is cleared, or a viewable save-under window would leave
            // the count unchanged.
            if (pChild->viewable && pChild->saveUnder)
                deltaSaveUndersViewable--;
            pChild->viewable = FALSE;
            if (pChild->realized) {
                pChild->realized = FALSE;
                pChild->drawable.pScreen->UnrealizeWindow(pChild);
            }
            freeWindowResources(pChild);
            Xfree(pChild);
            pChild = pSib;
            // A sibling sends control back to the outer loop, which first goes down to that
            // sibling's deepest first child.
            if (pChild)
                break;
            // The last child is gone, so the parent's links are cleared and the inner loop goes on
            // to destroy the parent itself, now childless. Reaching pWin ends the walk with pWin
            // intact and empty.
            pChild = pParent;
            pChild->firstChild = nullptr;
            pChild->lastChild = nullptr;
            if (pChild == pWin)
                return;
        }
    }
}

// For windows with a parent, since the search starts one level up. It ends at the root at the
// latest, because CreateRootWindow gives the root a record and CheckWindowOptionalNeed does not
// remove it.
WindowOptionalRecord *ancestorOptional(WindowRecord *pWin)
{
    return FindWindowWithOptional(pWin)->optional;
}

// Resolves three cases: cursorIsNone gives null, an own record gives its cursor, and otherwise the
// nearest ancestor with a record supplies it. The pointer is borrowed; a caller that stores it
// must take a reference.
CursorRecord *windowCursor(WindowRecord *pWin)
{
    if (pWin->cursorIsNone)
        return nullptr;
    return pWin->optional ? pWin->optional->cursor : ancestorOptional(pWin)->cursor;
}

XID windowColormap(WindowRecord *pWin)
{
    return pWin->optional ? pWin->optional->colormap : ancestorOptional(pWin)->colormap;
}

// Windows without a record keep only a small index into the shared DontPropagateMasks table. A
// record stores the full mask, which can then differ from the table entry.
uint32_t dontPropagateMaskOf(WindowRecord *pWin)
{
    return pWin->optional ? pWin->optional->dontPropagateMask : DontPropagateMasks[pWin->dontPropagate];
}

bool visualOnScreen(ScreenRecord *pScreen, int depth, uint32_t visual)
{
    for (int i = 0; i < pScreen->numDepths; i++) {
        const DepthRecord &d = pScreen->allowedDepths[i];
        // A depth of 0 matches any depth. CreateWindow needs this for an InputOnly window, whose
        // depth is 0, so that its visual is looked for in every depth the screen offers.
        if (depth != 0 && d.depth != depth)
            continue;
        for (int j = 0; j < d.numVids; j++)
            if (d.vids[j] == visual)
                return true;
    }
    return false;
}

int bitsPerPixelOfDepth(int depth)
{
    for (int i = 0; i < screenInfo.numPixmapFormats; i++)
        if (screenInfo.formats[i].depth == depth)
            return screenInfo.formats[i].bitsPerPixel;
    // With no listed format for the depth, the depth itself is the answer; an InputOnly window of
    // depth 0 would thus get 0 where no such format exists.
    return depth;
}

// Repaints the border of a viewable window after its border or its
// ParentRelative background changed.
void repaintBorder(WindowRecord *pWin)
{
    // A border width of 0 is not enough to skip the work: a bounding shape wider than the clip
    // shape also leaves border area around the contents.
    if (!pWin->viewable || (pWin->borderWidth == 0 && !(pWin->optional && pWin->optional->boundingShape)))
        return;
    RegionRecord exposed;
    emptyRegion(&exposed);
    // What remains of borderClip once the interior is removed is the visible part of the border,
    // the only part that is painted. The data of this temporary region is released after the
    // painting.
    miSubtract(&exposed, &pWin->borderClip, &pWin->winSize);
    pWin->drawable.pScreen->PaintWindowBorder(pWin, &exposed, PW_BORDER);
    miRegionFreeData(&exposed);
}

// Gives a child that inherits its cursor a record of its own, which copies the cursor in force
// now. It must therefore run before the parent's cursor changes. If an allocation fails, records
// already made stay in place; they hold the inherited values, so those children behave as before.
int childrenKeepCursor(WindowRecord *pWin)
{
    for (WindowRecord *pChild = pWin->firstChild; pChild; pChild = pChild->nextSib)
        if (!pChild->optional && !pChild->cursorIsNone && !MakeWindowOptional(pChild))
            return FALSE;
    return TRUE;
}

} // namespace

extern "C" {

WindowRecord *AllocateWindow(ScreenRecord *pScreen)
{
    // totalWindowSize covers the record and the private areas behind it in one block, so a single
    // Xfree releases both.
    auto *pWin = static_cast<WindowRecord *>(Xalloc(static_cast<long>(pScreen->totalWindowSize)));
    if (!pWin)
        return nullptr;
    // Only the record proper is cleared here. The private area behind it is set out by the
    // dixLayoutPrivates call that follows.
    memset(pWin, 0, sizeof(WindowRecord));
    pWin->devPrivates =
        dixLayoutPrivates(pWin, sizeof(WindowRecord), pScreen->windowPrivateCount, pScreen->windowPrivateSizes);
    return pWin;
}

// Puts a new 4 by 4 tile into background.pixmap without looking at the old background. Callers
// therefore release any former pixmap first and set backgroundState to BackgroundStatePixmap
// themselves.
int MakeRootTile(WindowRecord *pWin)
{
    ScreenRecord *pScreen = pWin->drawable.pScreen;
    PixmapRecord *tile = pScreen->CreatePixmap(pScreen, 4, 4, pScreen->rootDepth);
    GCRecord *pGC = tile ? GetScratchGC(pScreen->rootDepth, pScreen) : nullptr;
    if (!tile || !pGC) {
        releasePixmap(tile);
        // FatalError ends the server, so the code below can rely on having both the tile and the
        // graphics context.
        FatalError("cound not create root tile");
    }
    // The window takes over the reference that CreatePixmap returned, so no refcnt++ is needed
    // here.
    pWin->background.pixmap = tile;
    // The values stand in the order of the mask bits, foreground before background: set bits of
    // the tile become white and clear bits black.
    uint32_t attributes[2] = {pScreen->whitePixel, pScreen->blackPixel};
    DoChangeGC(pGC, GCForeground | GCBackground, attributes, FALSE);
    ValidateGC(&tile->drawable, pGC);
    const uint8_t *rows = screenInfo.bitmapBitOrder == LSBFirst ? kTileLSB : kTileMSB;
    // A bitmap row of 4 pixels is padded to 32 bits, so four rows take 4 * 4 = 16 bytes. Filling
    // all 4 bytes of a row repeats the pattern through the padding.
    uint8_t image[16];
    for (int row = 0; row < 4; row++)
        memset(image + 4 * row, rows[row], 4);
    pGC->ops->PutImage(&tile->drawable, pGC, 1, 0, 0, 4, 4, 0, XYBitmap, reinterpret_cast<char *>(image));
    FreeScratchGC(pGC);
    return TRUE;
}

int CreateRootWindow(ScreenRecord *pScreen)
{
    WindowRecord *pWin = AllocateWindow(pScreen);
    if (!pWin)
        return FALSE;
    int index = pScreen->myNum;
    savedScreenInfo[index].pWindow = nullptr;
    savedScreenInfo[index].wid = FakeClientID(0);
    savedScreenInfo[index].ExternalScreenSaver = nullptr;
    savedScreenInfo[index].blanked = SCREEN_ISNT_SAVED;
    screenIsSaved = SCREEN_SAVER_OFF;
    // The table entry is what WalkTree starts from. The failure path below resets it before it
    // frees the window, so that it does not point to freed memory.
    WindowTable[index] = pWin;

    pWin->drawable.pScreen = pScreen;
    pWin->drawable.type = DRAWABLE_WINDOW;
    pWin->drawable.depth = pScreen->rootDepth;
    pWin->drawable.bitsPerPixel = static_cast<uint8_t>(bitsPerPixelOfDepth(pScreen->rootDepth));
    pWin->drawable.serialNumber = NextSerialNumber();
    pWin->parent = nullptr;
    pWin->nextSib = nullptr;
    // Has to precede the allocation below, because it sets optional to null.
    setWindowDefaults(pWin);

    // The root needs its own record from the start. Searches for inherited visual, colormap and
    // cursor go up until they find one, and there is nothing above the root.
    auto *optional = static_cast<WindowOptionalRecord *>(Xalloc(sizeof(WindowOptionalRecord)));
    if (!optional) {
        WindowTable[index] = nullptr;
        Xfree(pWin);
        return FALSE;
    }
    memset(optional, 0, sizeof(*optional));
    optional->backingBitPlanes = ~0u;
    optional->colormap = pScreen->defaultColormap;
    optional->visual = pScreen->rootVisual;
    pWin->optional = optional;

    pWin->drawable.id = FakeClientID(0);
    pWin->origin.x = pWin->origin.y = 0;
    pWin->drawable.x = pWin->drawable.y = 0;
    pWin->drawable.width = static_cast<uint16_t>(pScreen->width);
    pWin->drawable.height = static_cast<uint16_t>(pScreen->height);
    // The root has no border and no parent to clip it, so its four regions start as the same box:
    // a 1920 by 1080 screen gives (0,0) to (1920,1080).
    BoxRecord box = clampedBox(0, 0, pScreen->width, pScreen->height);
    miRegionSetUp(&pWin->clipList, &box, 1);
    miRegionSetUp(&pWin->winSize, &box, 1);
    miRegionSetUp(&pWin->borderSize, &box, 1);
    miRegionSetUp(&pWin->borderClip, &box, 1);

    pWin->drawable.drawableClass = InputOutput;
    pWin->backgroundState = BackgroundStatePixel;
    pWin->background.pixel = pScreen->whitePixel;
    pWin->borderIsPixel = TRUE;
    pWin->border.pixel = pScreen->blackPixel;
    pWin->borderWidth = 0;

    if (!AddResource(pWin->drawable.id, RT_WINDOW, pWin))
        return FALSE;

    // The order of these three tests matters. Turning backing store off first keeps the second
    // test from choosing DIX save-unders, and disableSaveUnders comes last so that it overrides
    // whatever was chosen.
    if (disableBackingStore)
        pScreen->backingStoreSupport = NotUseful;
    if (pScreen->backingStoreSupport != NotUseful && pScreen->saveUnderSupport == NotUseful)
        pScreen->saveUnderSupport = SAVE_UNDER_DIX;
    if (disableSaveUnders)
        pScreen->saveUnderSupport = NotUseful;
    return TRUE;
}

void InitRootWindow(WindowRecord *pWin)
{
    ScreenRecord *pScreen = pWin->drawable.pScreen;
    if (!pScreen->CreateWindow(pWin))
        return;
    pScreen->PositionWindow(pWin, 0, 0);
    // The root cursor comes with the cursor layer; until then the root
    // window has none.
    if (rootCursor) {
        // The record keeps the pointer, so a reference is taken for it. The slot is still null
        // from CreateRootWindow, and there is no older cursor to release.
        pWin->optional->cursor = rootCursor;
        dixReferenceCursor(rootCursor);
        pWin->cursorIsNone = FALSE;
    }
    // Until now the background was a plain pixel, so there is no pixmap to release before
    // MakeRootTile stores the tile.
    pWin->backgroundState = BackgroundStatePixmap;
    MakeRootTile(pWin);
    pWin->backingStore = static_cast<uint32_t>(defaultBackingStore);
    // Marks a backing store setting that comes from the server's default and not from a client.
    // GetWindowAttributes then reports NotUseful for it, unless the value is Always.
    pWin->forcedBS = defaultBackingStore != NotUseful;
    // The fields above were set directly, so the screen is told about them in one call, before the
    // window is mapped.
    pScreen->ChangeWindowAttributes(pWin, CWBackPixmap | CWBorderPixel | CWBackingStore | CWCursor);
    MapWindow(pWin, serverClient);
}

// Checks the arguments before allocating, then builds the window, links it under its parent and
// applies the attributes. It returns null with *error set on failure. It does not register wid as
// a resource, and the failure paths after linking go through DeleteWindow, which also unlinks.
WindowRecord *CreateWindow(XID wid, WindowRecord *pParent, int x, int y, unsigned int w, unsigned int h,
                           unsigned int bw, unsigned int windowClass, uint32_t vmask, const XID *vlist, int depth,
                           ClientPtr client, uint32_t visual, int *error)
{
    ScreenRecord *pScreen = pParent->drawable.pScreen;
    if (windowClass == CopyFromParent)
        windowClass = pParent->drawable.drawableClass;
    if (windowClass != InputOutput && windowClass != InputOnly) {
        client->errorValue = windowClass;
        *error = BadValue;
        return nullptr;
    }
    if (windowClass == InputOnly && (bw != 0 || depth != 0)) {
        *error = BadMatch;
        return nullptr;
    }
    if (windowClass == InputOutput && pParent->drawable.drawableClass == InputOnly) {
        *error = BadMatch;
        return nullptr;
    }
    // Depth 0 means the parent's depth, but only for InputOutput windows. An InputOnly window
    // keeps 0.
    if (windowClass == InputOutput && depth == 0)
        depth = pParent->drawable.depth;
    uint32_t parentVisual = wVisual(pParent);
    if (visual == CopyFromParent)
        visual = parentVisual;
    // The parent's own combination is accepted without a search. A different visual or depth must
    // be listed by the screen.
    if ((visual != parentVisual || depth != pParent->drawable.depth) && !visualOnScreen(pScreen, depth, visual)) {
        *error = BadMatch;
        return nullptr;
    }
    if (windowClass == InputOutput) {
        // Without a border attribute the window would take the parent's border, which does not fit
        // another depth. A depth 32 window in a depth 24 parent must therefore name a border pixel
        // or pixmap.
        if (!(vmask & (CWBorderPixmap | CWBorderPixel)) && depth != pParent->drawable.depth) {
            *error = BadMatch;
            return nullptr;
        }
        // The colormap is otherwise inherited, which works only with the same visual and with a
        // parent that has one.
        if (!(vmask & CWColormap) && (visual != parentVisual || windowColormap(pParent) == None)) {
            *error = BadMatch;
            return nullptr;
        }
    }
    WindowRecord *pWin = AllocateWindow(pScreen);
    if (!pWin) {
        *error = BadAlloc;
        return nullptr;
    }
    // Starts from the parent's drawable to get the screen and type, then replaces what differs.
    // The serial number must be new, since the copied one belongs to the parent.
    pWin->drawable = pParent->drawable;
    pWin->drawable.depth = static_cast<uint8_t>(depth);
    if (depth != pParent->drawable.depth)
        pWin->drawable.bitsPerPixel = static_cast<uint8_t>(bitsPerPixelOfDepth(depth));
    if (windowClass == InputOnly)
        pWin->drawable.type = UNDRAWABLE_WINDOW;
    pWin->drawable.serialNumber = NextSerialNumber();
    pWin->drawable.id = wid;
    pWin->drawable.drawableClass = static_cast<uint8_t>(windowClass);
    pWin->parent = pParent;
    setWindowDefaults(pWin);
    // The visual is inherited through the optional record, so a different one needs a record of
    // its own. Its colormap starts as None because the copied one belongs to the parent's visual.
    if (visual != parentVisual) {
        if (!MakeWindowOptional(pWin)) {
            // A plain Xfree is enough here: the window is not linked yet and has taken no
            // reference on a border pixmap.
            Xfree(pWin);
            *error = BadAlloc;
            return nullptr;
        }
        pWin->optional->visual = visual;
        pWin->optional->colormap = None;
    }
    pWin->borderWidth = static_cast<uint16_t>(bw);
    // With no background, the new window would show whatever was on the screen before. A client
    // that is not trusted gets pixel 0 instead, and the CWBackPixmap case likewise ignores its
    // request for None.
    if (client->trustLevel != XSecurityClientTrusted) {
        pWin->backgroundState = BackgroundStatePixel;
        pWin->background.pixel = 0;
    } else {
        pWin->backgroundState = BackgroundStateNone;
    }
    pWin->borderIsPixel = pParent->borderIsPixel;
    pWin->border = pParent->border;
    // Parent and child now share the pixmap, and each gives up a reference when its border changes
    // or the window is destroyed.
    if (!pWin->borderIsPixel && pWin->border.pixmap)
        pWin->border.pixmap->refcnt++;

    // x and y name the outer corner, while origin and drawable position name the inside of the
    // border. With x = 10, bw = 2 and a parent at 100, origin.x is 12 and drawable.x is 112.
    pWin->origin.x = static_cast<int16_t>(x + static_cast<int>(bw));
    pWin->origin.y = static_cast<int16_t>(y + static_cast<int>(bw));
    pWin->drawable.width = static_cast<uint16_t>(w);
    pWin->drawable.height = static_cast<uint16_t>(h);
    pWin->drawable.x = static_cast<int16_t>(pParent->drawable.x + x + static_cast<int>(bw));
    pWin->drawable.y = static_cast<int16_t>(pParent->drawable.y + y + static_cast<int>(bw));
    emptyRegion(&pWin->clipList);
    emptyRegion(&pWin->borderClip);
    emptyRegion(&pWin->winSize);
    emptyRegion(&pWin->borderSize);

    // RealChildHead returns the saver window when one covers the root. The new window then goes
    // directly below it; otherwise it becomes the first, top-most child.
    WindowRecord *pHead = RealChildHead(pParent);
    if (pHead) {
        pWin->nextSib = pHead->nextSib;
        if (pHead->nextSib)
            pHead->nextSib->prevSib = pWin;
        else
            pParent->lastChild = pWin;
        pHead->nextSib = pWin;
        pWin->prevSib = pHead;
    } else {
        pWin->nextSib = pParent->firstChild;
        if (pParent->firstChild)
            pParent->firstChild->prevSib = pWin;
        else
            pParent->lastChild = pWin;
        pParent->firstChild = pWin;
    }
    // The interior comes first because SetBorderSize copies or adds winSize. Both need the parent
    // link and the position set above.
    SetWinSize(pWin);
    SetBorderSize(pWin);

    if (!pScreen->CreateWindow(pWin)) {
        *error = BadAlloc;
        // Passing None suppresses the DestroyNotify, as no CreateNotify has been sent for this
        // window.
        DeleteWindow(pWin, None);
        return nullptr;
    }
    pScreen->PositionWindow(pWin, pWin->drawable.x, pWin->drawable.y);
    if (!(vmask & CWEventMask))
        RecalculateDeliverableEvents(pWin);
    if (vmask) {
        // The attributes are applied as the client whose id range contains wid, if that slot is in
        // use. An event mask is thus selected for the owner of the window, which may not be the
        // client making the call.
        ClientPtr owner = clients[CLIENT_ID(pWin->drawable.id)];
        *error = ChangeWindowAttributes(pWin, vmask, vlist, owner ? owner : client);
        if (*error != Success) {
            DeleteWindow(pWin, None);
            return nullptr;
        }
    }
    *error = Success;
    if (!(vmask & CWBackingStore) && defaultBackingStore != NotUseful) {
        XID value = static_cast<XID>(defaultBackingStore);
        (void)ChangeWindowAttributes(pWin, CWBackingStore, &value, client);
        // Must follow the call above, because the CWBackingStore case clears forcedBS.
        pWin->forcedBS = TRUE;
    }
    if (dixwin::subSend(pParent)) {
        xEvent event;
        memset(&event, 0, sizeof(event));
        event.u.u.type = CreateNotify;
        event.u.createNotify.window = wid;
        event.u.createNotify.parent = pParent->drawable.id;
        // The event carries the outer corner as requested, not the origin computed above, which
        // already includes the border width.
        event.u.createNotify.x = static_cast<INT16>(x);
        event.u.createNotify.y = static_cast<INT16>(y);
        event.u.createNotify.width = static_cast<CARD16>(w);
        event.u.createNotify.height = static_cast<CARD16>(h);
        event.u.createNotify.borderWidth = static_cast<CARD16>(bw);
        event.u.createNotify.override = static_cast<BOOL>(pWin->overrideRedirect);
        DeliverEvents(pParent, &event, 1, nullptr);
    }
    return pWin;
}

// The sequence is unmap, destroy the inferiors, notify, release resources, unlink, free. The
// notification needs the window still linked and its event masks intact. A wid of None, used when
// creation fails, skips the notification.
int DeleteWindow(void *value, XID wid)
{
    auto *pWin = static_cast<WindowRecord *>(value);
    UnmapWindow(pWin, FALSE);
    crushTree(pWin);
    WindowRecord *pParent = pWin->parent;
    if (wid != None && pParent)
        sendDestroyNotify(pWin);
    freeWindowResources(pWin);
    if (pParent) {
        // Head and tail are corrected before the neighbours. For an only child, both nextSib and
        // prevSib are null, so the parent ends up with two null links.
        if (pParent->firstChild == pWin)
            pParent->firstChild = pWin->nextSib;
        if (pParent->lastChild == pWin)
            pParent->lastChild = pWin->prevSib;
        if (pWin->nextSib)
            pWin->nextSib->prevSib = pWin->prevSib;
        if (pWin->prevSib)
            pWin->prevSib->nextSib = pWin->nextSib;
    } else if (WindowTable && WindowTable[pWin->drawable.pScreen->myNum] == pWin) {
        // A root has no siblings to relink. Its table entry is cleared instead, after which
        // WalkTree on that screen reports WT_NOMATCH.
        WindowTable[pWin->drawable.pScreen->myNum] = nullptr;
    }
    Xfree(pWin);
    return Success;
}

void DestroySubwindows(WindowRecord *pWin, ClientPtr)
{
    // Each child's delete procedure unlinks it, so the bottom child is
    // always the last one.
    UnmapSubwindows(pWin);
    // The loop ends because freeing the resource runs DeleteWindow, which moves lastChild up.
    // RT_NONE excludes no type, so the delete procedure does run, unlike in crushTree.
    while (pWin->lastChild)
        FreeResource(pWin->lastChild->drawable.id, RT_NONE);
}

// Handles one mask bit at a time, from the lowest up, taking values from vlist in the same order.
// An error stops the loop, but attributes already handled stay changed, and the screen hook and
// border repaint still run for them.
int ChangeWindowAttributes(WindowRecord *pWin, uint32_t vmask, const XID *vlist, ClientPtr client)
{
    ScreenRecord *pScreen = pWin->drawable.pScreen;
    // Tested before the loop, so an InputOnly window with a forbidden attribute is left wholly
    // unchanged.
    if (pWin->drawable.drawableClass == InputOnly && (vmask & ~kInputOnlyAttributes))
        return BadMatch;
    int error = Success;
    bool checkOptional = false;
    // Remembers that the background was ParentRelative, because a case below may replace that
    // state before the border decision at the end.
    bool borderRelative = pWin->backgroundState == BackgroundStateParentRelative;
    uint32_t deviceMask = 0;
    uint32_t remaining = vmask;
    const XID *pVlist = vlist;
    while (remaining && error == Success) {
        // Isolates the lowest set bit: for 1010 in binary the result is 0010, and the next round
        // handles 1000.
        uint32_t bit = remaining & -remaining;
        remaining &= ~bit;
        // deviceMask is what the screen hook is told. It starts as the bits handled and is edited
        // where the effect differs from the request.
        deviceMask |= bit;
        switch (bit) {
        case CWBackPixmap: {
            XID pixID = *pVlist++;
            if (pWin->backgroundState == BackgroundStateParentRelative)
                borderRelative = true;
            if (pixID == None) {
                if (client->trustLevel != XSecurityClientTrusted) {
                    // The value has been consumed but the background stays as it was, so the hook
                    // must not be told of a change.
                    deviceMask &= ~CWBackPixmap;
                    break;
                }
                if (pWin->backgroundState == BackgroundStatePixmap)
                    releasePixmap(pWin->background.pixmap);
                // A root cannot be without a background or take one from a parent, so None and
                // ParentRelative both bring back the root tile. The old pixmap is released first
                // because MakeRootTile overwrites the pointer.
                if (!pWin->parent) {
                    pWin->backgroundState = BackgroundStatePixmap;
                    MakeRootTile(pWin);
                } else {
                    pWin->backgroundState = BackgroundStateNone;
                }
            } else if (pixID == ParentRelative) {
                // A background shared with the parent needs the same depth. The test precedes the
                // release, so a refusal leaves the old background in place.
                if (pWin->parent && pWin->drawable.depth != pWin->parent->drawable.depth) {
                    error = BadMatch;
                    break;
                }
                if (pWin->backgroundState == BackgroundStatePixmap)
                    releasePixmap(pWin->background.pixmap);
                if (!pWin->parent) {
                    pWin->backgroundState = BackgroundStatePixmap;
                    MakeRootTile(pWin);
                } else {
                    pWin->backgroundState = BackgroundStateParentRelative;
                }
                borderRelative = true;
            } else {
                auto *pPixmap = static_cast<PixmapRecord *>(
                    SecurityLookupIDByType(client, pixID, RT_PIXMAP, SecurityReadAccess));
                if (!pPixmap) {
                    client->errorValue = pixID;
                    error = BadPixmap;
                    break;
                }
                // Both checks come before the old pixmap is given up, so a failed lookup or a
                // mismatch keeps the window's current background.
                if (pPixmap->drawable.depth != pWin->drawable.depth || pPixmap->drawable.pScreen != pScreen) {
                    error = BadMatch;
                    break;
                }
                if (pWin->backgroundState == BackgroundStatePixmap)
                    releasePixmap(pWin->background.pixmap);
                pWin->backgroundState = BackgroundStatePixmap;
                pWin->background.pixmap = pPixmap;
                pPixmap->refcnt++;
            }
            break;
        }
        case CWBackPixel:
            if (pWin->backgroundState == BackgroundStateParentRelative)
                borderRelative = true;
            if (pWin->backgroundState == BackgroundStatePixmap)
                releasePixmap(pWin->background.pixmap);
            pWin->backgroundState = BackgroundStatePixel;
            pWin->background.pixel = *pVlist++;
            // When a request names both, the pixmap has the lower bit and was handled first. The
            // pixel then replaces it, and the hook hears only of the pixel.
            deviceMask &= ~CWBackPixmap;
            break;
        case CWBorderPixmap: {
            XID pixID = *pVlist++;
            if (pixID == CopyFromParent) {
                WindowRecord *pParent = pWin->parent;
                if (!pParent || pWin->drawable.depth != pParent->drawable.depth) {
                    error = BadMatch;
                    break;
                }
                if (!pWin->borderIsPixel)
                    releasePixmap(pWin->border.pixmap);
                pWin->border = pParent->border;
                pWin->borderIsPixel = pParent->borderIsPixel;
                // A copied pixel turns the change into a CWBorderPixel for the screen. A copied
                // pixmap is now shared with the parent and needs its own reference.
                if (pWin->borderIsPixel) {
                    deviceMask &= ~CWBorderPixmap;
                    deviceMask |= CWBorderPixel;
                } else {
                    pWin->border.pixmap->refcnt++;
                }
            } else {
                auto *pPixmap = static_cast<PixmapRecord *>(
                    SecurityLookupIDByType(client, pixID, RT_PIXMAP, SecurityReadAccess));
                if (!pPixmap) {
                    client->errorValue = pixID;
                    error = BadPixmap;
                    break;
                }
                if (pPixmap->drawable.depth != pWin->drawable.depth || pPixmap->drawable.pScreen != pScreen) {
                    error = BadMatch;
                    break;
                }
                if (!pWin->borderIsPixel)
                    releasePixmap(pWin->border.pixmap);
                pWin->borderIsPixel = FALSE;
                pWin->border.pixmap = pPixmap;
                pPixmap->refcnt++;
            }
            break;
        }
        case CWBorderPixel:
            if (!pWin->borderIsPixel)
                releasePixmap(pWin->border.pixmap);
            pWin->borderIsPixel = TRUE;
            pWin->border.pixel = *pVlist++;
            deviceMask &= ~CWBorderPixmap;
            break;
        case CWBitGravity: {
            XID value = *pVlist++;
            // StaticGravity is the highest gravity, 10, so a value of 11 ends the loop with
            // BadValue and errorValue 11.
            if (refuseAbove(client, value, StaticGravity, &error))
                break;
            pWin->bitGravity = value;
            break;
        }
        case CWWinGravity: {
            XID value = *pVlist++;
            if (refuseAbove(client, value, StaticGravity, &error))
                break;
            pWin->winGravity = value;
            break;
        }
        case CWBackingStore: {
            XID value = *pVlist++;
            if (refuseAbove(client, value, Always, &error))
                break;
            pWin->backingStore = value;
            // The client has now chosen the value itself, so GetWindowAttributes reports it as
            // set.
            pWin->forcedBS = FALSE;
            break;
        }
        case CWBackingPlanes: {
            XID value = *pVlist++;
            // All ones is the default, so without a record there is nothing to store. Setting the
            // default in an existing record may leave the record without a purpose, hence
            // checkOptional. CWBackingPixel works the same way with 0.
            if (pWin->optional || value != ~0u) {
                if (!pWin->optional && !MakeWindowOptional(pWin)) {
                    error = BadAlloc;
                    break;
                }
                pWin->optional->backingBitPlanes = value;
                if (value == ~0u)
                    checkOptional = true;
            }
            break;
        }
        case CWBackingPixel: {
            XID value = *pVlist++;
            if (pWin->optional || value != 0) {
                if (!pWin->optional && !MakeWindowOptional(pWin)) {
                    error = BadAlloc;
                    break;
                }
                pWin->optional->backingPixel = value;
                if (value == 0)
                    checkOptional = true;
            }
            break;
        }
        case CWOverrideRedirect: {
            XID value = *pVlist++;
            if (refuseAbove(client, value, xTrue, &error))
                break;
            pWin->overrideRedirect = value;
            break;
        }
        case CWSaveUnder: {
            XID value = *pVlist++;
            if (refuseAbove(client, value, xTrue, &error))
                break;
            // The screen is involved only if the value changes on a viewable window below the root
            // and the DIX manages save-unders. In other cases storing the flag is enough.
            if (pWin->parent && pWin->saveUnder != value && pWin->viewable &&
                pScreen->saveUnderSupport == SAVE_UNDER_DIX) {
                deltaSaveUndersViewable += value ? 1 : -1;
                pWin->saveUnder = value;
                WindowRecord *pFirst = pWin;
                if (pWin->firstChild)
                    pFirst = pScreen->GetLayerWindow(pWin)->parent;
                if (pScreen->ChangeSaveUnder(pFirst, pWin->nextSib))
                    pScreen->PostChangeSaveUnder(pFirst, pWin->nextSib);
            } else {
                pWin->saveUnder = value;
            }
            break;
        }
        case CWEventMask:
            error = EventSelectForWindow(pWin, client, *pVlist++);
            break;
        case CWDontPropagate: {
            int check = FALSE;
            error = EventSuppressForWindow(pWin, client, *pVlist++, &check);
            if (check)
                checkOptional = true;
            break;
        }
        case CWColormap: {
            XID cmap = *pVlist++;
            WindowRecord *pParent = pWin->parent;
            // CopyFromParent is turned into a real id here. It needs a parent of the same visual
            // that is not InputOnly; without one, or if the parent's colormap is None, the result
            // is BadMatch.
            if (cmap == CopyFromParent) {
                if (pParent && wVisual(pWin) == wVisual(pParent) && pParent->drawable.drawableClass != InputOnly)
                    cmap = windowColormap(pParent);
                else
                    cmap = None;
                if (cmap == None) {
                    error = BadMatch;
                    break;
                }
            }
            auto *pCmap = static_cast<ColormapRecord *>(
                SecurityLookupIDByType(client, cmap, RT_COLORMAP, SecurityReadAccess));
            if (!pCmap) {
                client->errorValue = cmap;
                error = BadColor;
                break;
            }
            if (pCmap->pVisual->vid != wVisual(pWin) || pCmap->pScreen != pScreen) {
                error = BadMatch;
                break;
            }
            // No change means no records for the children and no ColormapNotify.
            if (cmap == windowColormap(pWin))
                break;
            // Children without a record would follow the new colormap. They first get records that
            // hold the old one, and nothing is changed until these allocations and the window's
            // own have succeeded.
            bool childFailed = false;
            for (WindowRecord *pChild = pWin->firstChild; pChild; pChild = pChild->nextSib)
                if (!pChild->optional && !MakeWindowOptional(pChild)) {
                    childFailed = true;
                    break;
                }
            if (childFailed || (!pWin->optional && !MakeWindowOptional(pWin))) {
                error = BadAlloc;
                break;
            }
            pWin->optional->colormap = cmap;
            // Children whose colormap equals the new one may now inherit it again, so their
            // records are dropped if nothing else needs them.
            for (WindowRecord *pChild = pWin->firstChild; pChild; pChild = pChild->nextSib)
                if (pChild->optional && pChild->optional->colormap == cmap)
                    CheckWindowOptionalNeed(pChild);
            xEvent event;
            memset(&event, 0, sizeof(event));
            event.u.u.type = ColormapNotify;
            event.u.colormap.window = pWin->drawable.id;
            event.u.colormap.colormap = cmap;
            event.u.colormap.c_new = xTrue;
            event.u.colormap.state = static_cast<BYTE>(IsMapInstalled(cmap, pWin));
            DeliverEvents(pWin, &event, 1, nullptr);
            break;
        }
        case CWCursor: {
            XID cursorID = *pVlist++;
            CursorRecord *pCursor = nullptr;
            // None means inherit-nothing for an ordinary window, but the root falls back to
            // rootCursor, which can itself be null.
            if (cursorID == None) {
                if (!pWin->parent)
                    pCursor = rootCursor;
            } else {
                pCursor = static_cast<CursorRecord *>(
                    SecurityLookupIDByType(client, cursorID, RT_CURSOR, SecurityReadAccess));
                if (!pCursor) {
                    client->errorValue = cursorID;
                    error = BadCursor;
                    break;
                }
            }
            if (pCursor == windowCursor(pWin))
                break;
            // Children that inherit the old cursor keep it.
            if (!childrenKeepCursor(pWin)) {
                error = BadAlloc;
                break;
            }
            CursorRecord *old = nullptr;
            if (!pCursor) {
                // The record's reference is moved to old and released at the end of the case. With
                // no record there is no reference to give back.
                pWin->cursorIsNone = TRUE;
                if (pWin->optional) {
                    old = pWin->optional->cursor;
                    pWin->optional->cursor = nullptr;
                    checkOptional = true;
                }
            } else {
                if (!pWin->optional) {
                    if (!MakeWindowOptional(pWin)) {
                        error = BadAlloc;
                        break;
                    }
                } else if (pWin->parent && pCursor == windowCursor(pWin->parent)) {
                    checkOptional = true;
                }
                // old holds the cursor just replaced, or the inherited one that MakeWindowOptional
                // copied with its own reference. Either way the record's reference on it is
                // released below, after the new cursor has been referenced.
                old = pWin->optional->cursor;
                pWin->optional->cursor = pCursor;
                dixReferenceCursor(pCursor);
                pWin->cursorIsNone = FALSE;
                for (WindowRecord *pChild = pWin->firstChild; pChild; pChild = pChild->nextSib)
                    if (pChild->optional && pChild->optional->cursor == pCursor)
                        CheckWindowOptionalNeed(pChild);
            }
            // The sprite still needs the old cursor while it changes over.
            if (pWin->realized)
                WindowHasNewCursor(pWin);
            if (old)
                FreeCursor(old, 0);
            break;
        }
        default:
            // An unknown bit reports the whole mask, and its value is not consumed because the
            // loop ends here.
            client->errorValue = vmask;
            error = BadValue;
            break;
        }
    }
    // Left until after the loop, since dropping the record in the middle could discard one that a
    // later attribute fills again. It must come before the hook, so that the screen sees the final
    // state.
    if (checkOptional)
        CheckWindowOptionalNeed(pWin);
    pScreen->ChangeWindowAttributes(pWin, deviceMask);
    if (((deviceMask & (CWBorderPixmap | CWBorderPixel)) || borderRelative ||
         pWin->backgroundState == BackgroundStateParentRelative))
        repaintBorder(pWin);
    return error;
}

// Builds the reply in the server's byte order from the window's current state and sends nothing
// itself.
void GetWindowAttributes(WindowRecord *pWin, ClientPtr client, xGetWindowAttributesReply *reply)
{
    memset(reply, 0, sizeof(*reply));
    reply->type = X_Reply;
    reply->bitGravity = static_cast<CARD8>(pWin->bitGravity);
    reply->winGravity = static_cast<CARD8>(pWin->winGravity);
    // A backing store forced by the server default is hidden from clients, except for Always. A
    // client's own choice clears forcedBS and is reported as it is.
    if (pWin->forcedBS && pWin->backingStore != Always)
        reply->backingStore = NotUseful;
    else
        reply->backingStore = static_cast<CARD8>(pWin->backingStore);
    // Reply lengths count 4-byte units beyond the generic 32 bytes: (44 - 32) >> 2 = 3.
    reply->length = (sizeof(xGetWindowAttributesReply) - sizeof(xGenericReply)) >> 2;
    reply->sequenceNumber = static_cast<CARD16>(client->sequence);
    reply->backingBitPlanes = pWin->optional ? pWin->optional->backingBitPlanes : ~0u;
    reply->backingPixel = pWin->optional ? pWin->optional->backingPixel : 0;
    reply->saveUnder = static_cast<BOOL>(pWin->saveUnder);
    reply->override = static_cast<BOOL>(pWin->overrideRedirect);
    // mapped is the window's own state, while realized also depends on its ancestors. A mapped
    // window under an unmapped parent is therefore reported as IsUnviewable.
    if (!pWin->mapped)
        reply->mapState = IsUnmapped;
    else if (pWin->realized)
        reply->mapState = IsViewable;
    else
        reply->mapState = IsUnviewable;
    reply->colormap = pWin->drawable.drawableClass == InputOnly ? None : windowColormap(pWin);
    reply->mapInstalled =
        reply->colormap != None ? static_cast<BOOL>(IsMapInstalled(reply->colormap, pWin)) : xFalse;
    reply->allEventMasks = pWin->eventMask | wOtherEventMasks(pWin);
    reply->yourEventMask = EventMaskForClient(pWin, client);
    reply->doNotPropagateMask = static_cast<CARD16>(dontPropagateMaskOf(pWin));
    reply->c_class = pWin->drawable.drawableClass;
    reply->visualID = wVisual(pWin);
}

// Starts at the parent, so a record on pWin itself is not considered. Calling it for a root would
// follow a null parent.
WindowRecord *FindWindowWithOptional(WindowRecord *pWin)
{
    do
        pWin = pWin->parent;
    while (!pWin->optional);
    return pWin;
}

// Creates a record that repeats what the window inherits, so nothing visible changes until the
// caller edits it. Returns TRUE at once if there is one already; a failed allocation leaves the
// window as it was.
int MakeWindowOptional(WindowRecord *pWin)
{
    if (pWin->optional)
        return TRUE;
    auto *optional = static_cast<WindowOptionalRecord *>(Xalloc(sizeof(WindowOptionalRecord)));
    if (!optional)
        return FALSE;
    memset(optional, 0, sizeof(*optional));
    optional->dontPropagateMask = DontPropagateMasks[pWin->dontPropagate];
    optional->backingBitPlanes = ~0u;
    WindowOptionalRecord *parentOptional = ancestorOptional(pWin);
    optional->visual = parentOptional->visual;
    optional->colormap = parentOptional->colormap;
    // A window without a cursor keeps null in the record. DisposeWindowOptional reads that null as
    // no cursor, so making and dropping a record preserves the state.
    if (!pWin->cursorIsNone) {
        optional->cursor = parentOptional->cursor;
        if (optional->cursor)
            dixReferenceCursor(optional->cursor);
    }
    pWin->optional = optional;
    return TRUE;
}

// Drops the record if the window would look the same without it. The root is exempt, because the
// searches of its descendants end at its record.
void CheckWindowOptionalNeed(WindowRecord *pWin)
{
    WindowOptionalRecord *optional = pWin->optional;
    if (!optional || !pWin->parent)
        return;
    if (optional->dontPropagateMask != DontPropagateMasks[pWin->dontPropagate] || optional->otherEventMasks ||
        optional->otherClients || optional->passiveGrabs || optional->userProps ||
        optional->backingBitPlanes != ~0u || optional->backingPixel || optional->boundingShape ||
        optional->clipShape || optional->inputMasks)
        return;
    WindowOptionalRecord *parentOptional = ancestorOptional(pWin);
    if (optional->visual != parentOptional->visual || optional->colormap != parentOptional->colormap)
        return;
    // A cursor may go only if inheritance would give the same one. The parent must not have
    // cursorIsNone set, or the window would end up under a parent that shows none. A null cursor
    // passes, as it becomes cursorIsNone.
    if (optional->cursor && (optional->cursor != parentOptional->cursor || pWin->parent->cursorIsNone))
        return;
    DisposeWindowOptional(pWin);
}

// Releases the cursor reference and the record, nothing else. Shapes, properties and other lists
// must be gone already, as CheckWindowOptionalNeed and freeWindowResources ensure before they call
// it.
void DisposeWindowOptional(WindowRecord *pWin)
{
    if (!pWin->optional)
        return;
    // A window that had a cursor here inherits the same one from now on.
    if (pWin->optional->cursor) {
        FreeCursor(pWin->optional->cursor, 0);
        pWin->cursorIsNone = FALSE;
    } else {
        pWin->cursorIsNone = TRUE;
    }
    Xfree(pWin->optional);
    pWin->optional = nullptr;
}

void ClippedRegionFromBox(WindowRecord *pWin, RegionRecord *region, int x, int y, int w, int h)
{
    // The sums are made in 64 bits before clamping, so a large w or h cannot wrap around. The
    // coordinates are those of the screen, like winSize, and region must already be initialized.
    BoxRecord box = clampedBox(x, y, int64_t{x} + w, int64_t{y} + h);
    miRegionSetToBox(region, &box);
    miIntersect(region, region, &pWin->winSize);
}

// Computes the interior in screen coordinates, clipped to the parent's winSize. The parent's
// region must be current, so a moved tree has to be updated from the top down.
void SetWinSize(WindowRecord *pWin)
{
    int64_t x = pWin->drawable.x;
    int64_t y = pWin->drawable.y;
    BoxRecord box = clampedBox(x, y, x + pWin->drawable.width, y + pWin->drawable.height);
    miRegionSetToBox(&pWin->winSize, &box);
    if (pWin->parent)
        miIntersect(&pWin->winSize, &pWin->winSize, &pWin->parent->winSize);
    if (pWin->optional) {
        for (RegionRecord *shape : {pWin->optional->boundingShape, pWin->optional->clipShape}) {
            if (!shape)
                continue;
            // Shapes are stored relative to the window. For a window at (100,50), a region from
            // (100,50) to (300,150) moves to (0,0) to (200,100), is cut by the shape and moves
            // back.
            miTranslateRegion(&pWin->winSize, -pWin->drawable.x, -pWin->drawable.y);
            miIntersect(&pWin->winSize, &pWin->winSize, shape);
            miTranslateRegion(&pWin->winSize, pWin->drawable.x, pWin->drawable.y);
        }
    }
}

// Needs a current winSize of this window and of its parent, so SetWinSize goes first.
void SetBorderSize(WindowRecord *pWin)
{
    RegionRecord *bounding = pWin->optional ? pWin->optional->boundingShape : nullptr;
    if (pWin->borderWidth == 0 && !bounding) {
        miRegionCopy(&pWin->borderSize, &pWin->winSize);
        return;
    }
    int64_t bw = pWin->borderWidth;
    int64_t x = pWin->drawable.x;
    int64_t y = pWin->drawable.y;
    // The box grows by the border on all sides: at x = 112 with width 100 and border 2, it runs
    // from 110 to 214.
    BoxRecord box = clampedBox(x - bw, y - bw, x + pWin->drawable.width + bw, y + pWin->drawable.height + bw);
    miRegionSetToBox(&pWin->borderSize, &box);
    if (pWin->parent)
        miIntersect(&pWin->borderSize, &pWin->borderSize, &pWin->parent->winSize);
    if (bounding) {
        miTranslateRegion(&pWin->borderSize, -pWin->drawable.x, -pWin->drawable.y);
        miIntersect(&pWin->borderSize, &pWin->borderSize, bounding);
        miTranslateRegion(&pWin->borderSize, pWin->drawable.x, pWin->drawable.y);
    }
    // Adding the interior back ensures that borderSize contains winSize, whatever the clipping
    // above removed.
    miUnion(&pWin->borderSize, &pWin->borderSize, &pWin->winSize);
}

// Like SetWinSize but without the parent's clip, and it leaves the window's own regions alone. The
// caller receives a new region and must destroy it.
RegionRecord *CreateUnclippedWinSize(WindowRecord *pWin)
{
    int64_t x = pWin->drawable.x;
    int64_t y = pWin->drawable.y;
    BoxRecord box = clampedBox(x, y, x + pWin->drawable.width, y + pWin->drawable.height);
    RegionRecord *region = miRegionCreate(&box, 1);
    if (pWin->optional) {
        for (RegionRecord *shape : {pWin->optional->boundingShape, pWin->optional->clipShape}) {
            if (!shape)
                continue;
            miTranslateRegion(region, -pWin->drawable.x, -pWin->drawable.y);
            miIntersect(region, region, shape);
            miTranslateRegion(region, pWin->drawable.x, pWin->drawable.y);
        }
    }
    return region;
}

RegionRecord *NotClippedByChildren(WindowRecord *pWin)
{
    RegionRecord *region = miRegionCreate(nullptr, 1);
    // The result stays empty for a root whose saver window is up. Otherwise it is the visible
    // interior, including the parts that children cover. The caller owns the region.
    if (pWin->parent || screenIsSaved != SCREEN_SAVER_ON ||
        !(savedScreenInfo[pWin->drawable.pScreen->myNum].pWindow))
        miIntersect(region, &pWin->borderClip, &pWin->winSize);
    return region;
}

// Visits pWin and then its inferiors, parents before children. WT_WALKCHILDREN goes down,
// WT_STOPWALKING ends the walk, and other results skip the children. The links of the visited
// window are read after func returns, so func must not free it.
int TraverseTree(WindowRecord *pWin, int (*func)(WindowRecord *pWin, void *data), void *data)
{
    if (!pWin)
        return WT_NOMATCH;
    WindowRecord *pChild = pWin;
    for (;;) {
        int result = func(pChild, data);
        if (result == WT_STOPWALKING)
            return WT_STOPWALKING;
        if (result == WT_WALKCHILDREN && pChild->firstChild) {
            pChild = pChild->firstChild;
            continue;
        }
        // Climbs until a window has a next sibling, stopping at pWin. The siblings of pWin itself
        // are thus not visited, even if it has some.
        while (!pChild->nextSib && pChild != pWin)
            pChild = pChild->parent;
        if (pChild == pWin)
            break;
        pChild = pChild->nextSib;
    }
    return WT_NOMATCH;
}

int WalkTree(ScreenRecord *pScreen, int (*func)(WindowRecord *pWin, void *data), void *data)
{
    return TraverseTree(WindowTable[pScreen->myNum], func, data);
}

WindowRecord *RealChildHead(WindowRecord *pWin)
{
    if (!pWin->parent && screenIsSaved == SCREEN_SAVER_ON) {
        const ScreenSaverStuffRecord &saver = savedScreenInfo[pWin->drawable.pScreen->myNum];
        // Only a tiled or black saver with a window counts. CreateWindow uses the result as the
        // place below which new children of the root go.
        if ((saver.blanked == SCREEN_IS_TILED || saver.blanked == SCREEN_IS_BLACK) && saver.pWindow)
            return saver.pWindow;
    }
    return nullptr;
}

int PointInWindowIsVisible(WindowRecord *pWin, int x, int y)
{
    BoxRecord box;
    // Tests borderClip, so the border and areas under the window's own children count as visible.
    // The box is required by the call and then discarded.
    return pWin->realized && miRegionContainsPoint(&pWin->borderClip, x, y, &box);
}

int VisibleBoundingBoxFromPoint(WindowRecord *pWin, int x, int y, BoxRecord *box)
{
    // Tests clipList instead, the part left to the window itself, and passes back the box of that
    // region that contains the point.
    return pWin->realized && miRegionContainsPoint(&pWin->clipList, x, y, box);
}

void SendVisibilityNotify(WindowRecord *pWin)
{
    xEvent event;
    memset(&event, 0, sizeof(event));
    event.u.u.type = VisibilityNotify;
    event.u.visibility.window = pWin->drawable.id;
    event.u.visibility.state = static_cast<CARD8>(pWin->visibility);
    DeliverEvents(pWin, &event, 1, nullptr);
}

// Moves a point according to how the size changed by dw and dh. With x = 10 and dw = 20,
// NorthEastGravity gives 30 and NorthGravity 20. Halves are cut toward zero, so dw = -5 shifts by
// -2. StaticGravity returns the old position, and values not listed leave x and y as they are.
void GravityTranslate(int x, int y, int oldx, int oldy, int dw, int dh, unsigned int gravity, int *destx,
                      int *desty)
{
    switch (gravity) {
    case NorthGravity: *destx = x + dw / 2; *desty = y; break;
    case NorthEastGravity: *destx = x + dw; *desty = y; break;
    case WestGravity: *destx = x; *desty = y + dh / 2; break;
    case CenterGravity: *destx = x + dw / 2; *desty = y + dh / 2; break;
    case EastGravity: *destx = x + dw; *desty = y + dh / 2; break;
    case SouthWestGravity: *destx = x; *desty = y + dh; break;
    case SouthGravity: *destx = x + dw / 2; *desty = y + dh; break;
    case SouthEastGravity: *destx = x + dw; *desty = y + dh; break;
    case StaticGravity: *destx = oldx; *desty = oldy; break;
    default: *destx = x; *desty = y; break;
    }
}

void HandleSaveSet(ClientPtr client)
{
    for (int i = 0; i < client->numSaved; i++) {
        WindowRecord *pWin = client->saveSet[i];
        WindowRecord *pParent = pWin->parent;
        // Looks for the closest ancestor that does not belong to the closing client, so that the
        // saved window is not destroyed along with that client's windows.
        while (pParent && CLIENT_ID(pParent->drawable.id) == client->index)
            pParent = pParent->parent;
        if (!pParent)
            continue;
        // The new position is the outer corner relative to the new parent, so the window stays in
        // place on the screen: drawable.x 312 with border 2 under a parent at 100 gives 210.
        if (pParent != pWin->parent) {
            ReparentWindow(pWin, pParent, pWin->drawable.x - pWin->borderWidth - pParent->drawable.x,
                           pWin->drawable.y - pWin->borderWidth - pParent->drawable.y, client);
            // A window marked as mapped but not realized after the move is set back to unmapped,
            // so that the MapWindow call below starts from that state.
            if (!pWin->realized && pWin->mapped)
                pWin->mapped = FALSE;
        }
        MapWindow(pWin, client);
    }
    // Count and pointer are reset together with the free, so a later look at this client finds an
    // empty save set.
    Xfree(client->saveSet);
    client->numSaved = 0;
    client->saveSet = nullptr;
}

} // extern "C"
