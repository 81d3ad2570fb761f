// The sprite (where the pointer is, the window under it, its confinement
// and cursor), the enter and leave events when that window changes or a
// grab begins or ends, the keyboard focus with its focus events, the input
// focus, pointer query and warp requests, and the clean-up of a window
// that goes away.
#include <string.h>

#include "dix/events.h"
#include "dix/input.h"
#include "dix/request_reply.h"
#include "dix/stubs.h"
#include "dix/window.h"
#include "vantor/hooks.h"
#include "vantor/os.h"
#include "vantor/resource.h"
#include "vantor/screen.h"
#include "vantor/xdefs.h"

namespace {

// Tracks the pointer as a position plus a trace of windows from the root to the deepest one under
// it, and turns changes of window and focus into protocol events. CheckPointerMotion clamps a
// reported point, rebuilds the trace with XYToWindow, sends leave and enter events and then picks
// the cursor. Confinement changes go through checkPhysLimits, which may hand a synthetic motion to
// the pointer device. Most of this shares dixSprite and spriteTrace, so dixInitSprite and then
// DefineInitialRootWindow must run before motion is handled. The focus keeps a similar trace in
// its own device record.
constexpr int kInitialTraceSize = 32;
// The focus ID of SetInputFocus that stands for the core keyboard's focus.
constexpr XID kFollowKeyboard = 3;
// Slots added at a time when the window tree under the pointer is deeper than the trace array.
constexpr int kTraceGrowth = 10;
// Bits of the flags byte in EnterNotify and LeaveNotify.
constexpr uint8_t kFlagFocus = 1;
constexpr uint8_t kFlagSameScreen = 2;

// Null means the window is a plain rectangle, so callers can skip the region test and use the box
// alone.
RegionRecord *boundingShapeOf(WindowRecord *pWin)
{
    return pWin->optional ? pWin->optional->boundingShape : nullptr;
}

// The client is read out of the window's ID. An index outside the table gives null, which
// dixDeviceAccessAllowed accepts as permitted.
ClientPtr ownerOf(WindowRecord *pWin)
{
    int index = CLIENT_ID(pWin->drawable.id);
    return index < MAXCLIENTS ? clients[index] : nullptr;
}

ClientPtr grabClient(const GrabRecord *grab)
{
    return clients[CLIENT_ID(grab->resource)];
}

bool pointInRegion(const RegionRecord *region, int x, int y)
{
    BoxRecord box;
    return miRegionContainsPoint(region, x, y, &box);
}

bool isRoot(const WindowRecord *pWin)
{
    return !pWin->parent;
}

WindowRecord *rootOf(WindowRecord *pWin)
{
    while (pWin->parent)
        pWin = pWin->parent;
    return pWin;
}

// Clamps into the box: x1 <= x < x2, y1 <= y < y2.
void clampToBox(const BoxRecord &box, int *x, int *y)
{
    // The upper edges are exclusive: with x1 = 0 and x2 = 100, an x of 100 becomes 99. The box
    // must not be empty.
    if (*x < box.x1)
        *x = box.x1;
    else if (*x >= box.x2)
        *x = box.x2 - 1;
    if (*y < box.y1)
        *y = box.y1;
    else if (*y >= box.y2)
        *y = box.y2 - 1;
}

// Moves a point outside the shape to the first point of it found by
// scanning rows from the point outwards; unchanged when none is found.
void confineToShape(RegionRecord *shape, int *px, int *py)
{
    if (pointInRegion(shape, *px, *py))
        return;
    // A shape without area has no point to move to, and clamping into its extents would make no
    // sense.
    const BoxRecord box = shape->extents;
    if (box.x1 >= box.x2 || box.y1 >= box.y2)
        return;
    // The scan starts inside the extents, so each sweep ends at an edge.
    clampToBox(box, px, py);
    int x = *px;
    int y = *py;
    int incx = 1;
    int incy = 1;
    // Each row is swept right from the start column, then left from the column before it. Rows go
    // down to the bottom edge, then up from the row above the start. From (5, 5) the order is 5,
    // 6, 7 and on, then 4, 3 and on, then row 6. The result is the first hit in this order, not
    // necessarily the nearest point.
    while (!pointInRegion(shape, x, y)) {
        x += incx;
        if (x >= box.x2) {
            incx = -1;
            x = *px - 1;
        } else if (x < box.x1) {
            incx = 1;
            x = *px;
            y += incy;
            if (y >= box.y2) {
                incy = -1;
                y = *py - 1;
            } else if (y < box.y1) {
                // Both vertical directions are used up, so the whole of the extents has been
                // scanned.
                return;
            }
        }
    }
    *px = x;
    *py = y;
}

// Passes a motion through the pointer device's own input procedure, so it is treated like one from
// the hardware.
void syntheticMotion(int x, int y)
{
    DeviceRecord *pointer = inputInfo.pointer;
    if (!pointer)
        return;
    xEvent event;
    memset(&event, 0, sizeof event);
    event.u.u.type = MotionNotify;
    event.u.keyButtonPointer.rootX = static_cast<INT16>(x);
    event.u.keyButtonPointer.rootY = static_cast<INT16>(y);
    // While queued events are replayed, the motion carries the replay time, so its timestamp fits
    // among the events around it.
    event.u.keyButtonPointer.time =
        syncEvents.playingEvents ? syncEvents.time.milliseconds : currentTime.milliseconds;
    pointer->processInputProc(&event, pointer, 1);
}

// Recomputes where the cursor may go after a change of limits, cursor or screen, and moves it if
// its present place is no longer allowed.
void checkPhysLimits(CursorRecord *cursor, bool generateEvents, bool confineToScreen, ScreenRecord *pScreen)
{
    SpritePosition next = dixSprite.hotPhys;
    next.pScreen = pScreen;
    // The screen may shrink the limits to suit the cursor's size and hot spot. Without that hook
    // the hot spot's limits serve directly.
    if (pScreen->CursorLimits)
        pScreen->CursorLimits(pScreen, cursor, &dixSprite.hotLimits, &dixSprite.physLimits);
    else
        dixSprite.physLimits = dixSprite.hotLimits;
    dixSprite.confined = confineToScreen;
    if (pScreen->ConstrainCursor)
        pScreen->ConstrainCursor(pScreen, &dixSprite.physLimits);
    clampToBox(dixSprite.physLimits, &next.x, &next.y);
    if (dixSprite.hotShape)
        confineToShape(dixSprite.hotShape, &next.x, &next.y);
    // The pointer is already where it may be, so neither the screen nor the device needs to hear
    // of it.
    if (pScreen == dixSprite.hotPhys.pScreen && next.x == dixSprite.hotPhys.x && next.y == dixSprite.hotPhys.y)
        return;
    // Recorded only on a change of screen. On the same screen hotPhys keeps the old position here,
    // and CheckPointerMotion updates it when the motion arrives.
    if (pScreen != dixSprite.hotPhys.pScreen)
        dixSprite.hotPhys = next;
    if (pScreen->SetCursorPosition)
        pScreen->SetCursorPosition(pScreen, next.x, next.y, generateEvents);
    // When the screen was told not to generate events, the motion is made here instead, so the
    // move is still processed once.
    if (!generateEvents)
        syntheticMotion(next.x, next.y);
}

void changeToCursor(CursorRecord *cursor)
{
    if (cursor == dixSprite.current)
        return;
    ScreenRecord *pScreen = dixSprite.hotPhys.pScreen;
    if (!pScreen)
        return;
    // Limits can depend on the hot spot, so they are redone before the new cursor is shown.
    // Cursors with the same hot spot skip this, as nothing would move.
    if (!dixSprite.current || !cursor || dixCursorHotSpotDiffers(cursor, dixSprite.current))
        checkPhysLimits(cursor, false, dixSprite.confined, pScreen);
    if (pScreen->DisplayCursor)
        (void)pScreen->DisplayCursor(pScreen, cursor);
    dixSprite.current = cursor;
}

// The nearest common ancestor, null across screens.
WindowRecord *commonAncestor(WindowRecord *a, WindowRecord *b)
{
    // A window counts as its own ancestor here, so when one of the two contains the other, the
    // outer one is returned.
    for (WindowRecord *w = a; w; w = w->parent)
        if (w == b || IsParent(w, b))
            return w;
    return nullptr;
}

// Calls visit(window, child) for each window strictly below top down to
// bottom inclusive, top-down; child is the window below it on the path.
// With top null the walk starts at bottom's root. Nothing when top is not
// an ancestor of bottom.
template <typename Visit> void walkDown(WindowRecord *top, WindowRecord *bottom, Visit visit)
{
    // Measures the path first, which also shows whether top is on it. If bottom equals top the
    // depth is 0 and nothing is visited.
    int depth = 0;
    bool found = top == nullptr;
    for (WindowRecord *w = bottom; w; w = w->parent) {
        if (w == top) {
            found = true;
            break;
        }
        depth++;
    }
    if (!found || depth == 0)
        return;
    auto **path = static_cast<WindowRecord **>(Xalloc(depth * static_cast<long>(sizeof(WindowRecord *))));
    if (path) {
        // Filled from the end while climbing, so the array reads from the top down. The path is
        // copied before the first visit.
        int i = depth;
        for (WindowRecord *w = bottom; i > 0; w = w->parent)
            path[--i] = w;
        for (i = 0; i < depth; i++)
            visit(path[i], i + 1 < depth ? path[i + 1]->drawable.id : None);
        Xfree(path);
        return;
    }
    // Without memory, the slower walk from the bottom for each level.
    for (int level = depth - 1; level >= 0; level--) {
        WindowRecord *w = bottom;
        WindowRecord *below = nullptr;
        for (int k = 0; k < level; k++) {
            below = w;
            w = w->parent;
        }
        visit(w, below ? below->drawable.id : None);
    }
}

void deliverKeymap(WindowRecord *pWin, GrabRecord *grab, uint32_t mask, ClientPtr tested)
{
    DeviceRecord *keybd = inputInfo.keyboard;
    xKeymapEvent keymap;
    memset(&keymap, 0, sizeof keymap);
    keymap.type = KeymapNotify;
    // The map stays zero when the client may not read the keyboard, so the event still arrives but
    // shows no keys. The copy starts at the second byte because KeymapNotify leaves out keycodes 0
    // to 7.
    if (keybd && keybd->key && dixDeviceAccessAllowed(tested, keybd, FALSE))
        memcpy(keymap.map, &keybd->key->down[1], sizeof keymap.map);
    auto *event = reinterpret_cast<xEvent *>(&keymap);
    if (grab)
        (void)TryClientEvents(grabClient(grab), event, 1, mask, KeymapStateMask, grab);
    else
        (void)DeliverEventsToWindow(pWin, event, 1, KeymapStateMask, nullptr, 0);
}

// Sends one crossing event to the window and, for an enter, the keymap after it. A pointer grab
// narrows who may receive either.
void enterLeaveEvent(int type, int mode, int detail, WindowRecord *pWin, XID child)
{
    DeviceRecord *mouse = inputInfo.pointer;
    DeviceRecord *keybd = inputInfo.keyboard;
    GrabRecord *grab = mouse ? mouse->grab : nullptr;
    // Leaving or entering ends the wait for a new motion hint on this window. Moving to or from an
    // inferior does not count as a crossing for that purpose.
    if (pWin == motionHintWindow && detail != NotifyInferior)
        motionHintWindow = nullptr;
    uint32_t mask;
    if (grab) {
        // Under a grab, only the grab window uses the grab's own mask. Other windows count just
        // through what the grabbing client selected itself, and only with ownerEvents.
        mask = pWin == grab->window ? grab->eventMask : 0;
        if (grab->ownerEvents)
            mask |= EventMaskForClient(pWin, grabClient(grab));
    } else {
        mask = pWin->eventMask | wOtherEventMasks(pWin);
    }
    if (mask & filters[type]) {
        xEvent event;
        memset(&event, 0, sizeof event);
        event.u.u.type = static_cast<BYTE>(type);
        event.u.u.detail = static_cast<BYTE>(detail);
        event.u.enterLeave.time = currentTime.milliseconds;
        event.u.enterLeave.rootX = static_cast<INT16>(dixSprite.hot.x);
        event.u.enterLeave.rootY = static_cast<INT16>(dixSprite.hot.y);
        FixUpEventFromWindow(&event, pWin, None, FALSE);
        // Read out at once because, in the event's layout, sameScreen shares its byte with the
        // mode field written further down.
        const bool sameScreen = event.u.keyButtonPointer.sameScreen;
        // Set after the fix-up, which has just stored None in the child field.
        event.u.enterLeave.child = child;
        uint8_t flags = sameScreen ? kFlagSameScreen : 0;
        // The focus flag is set when this window or an ancestor holds the focus, or when the focus
        // follows the pointer root. The special values are ruled out before IsParent.
        WindowRecord *focus = keybd && keybd->focus ? keybd->focus->win : PointerRootWin;
        if (focus == PointerRootWin || focus == pWin ||
            (focus != NoneWin && focus != FollowKeyboardWin && IsParent(focus, pWin)))
            flags |= kFlagFocus;
        event.u.enterLeave.flags = flags;
        event.u.enterLeave.state = static_cast<CARD16>((keybd && keybd->key ? keybd->key->state : 0) |
                                                       (mouse && mouse->button ? mouse->button->state : 0));
        event.u.enterLeave.mode = static_cast<BYTE>(mode);
        if (grab)
            (void)TryClientEvents(grabClient(grab), &event, 1, mask, filters[type], grab);
        else
            (void)DeliverEventsToWindow(pWin, &event, 1, filters[type], nullptr, 0);
    }
    // Tested apart from the crossing mask, so a client that selected only the keymap still gets
    // it. KeymapNotify must directly follow the enter event.
    if (type == EnterNotify && (mask & KeymapStateMask))
        deliverKeymap(pWin, grab, mask, grab ? grabClient(grab) : ownerOf(pWin));
}

// Leave events on the windows strictly between child and ancestor, bottom-up.
void leaveNotifies(WindowRecord *child, WindowRecord *ancestor, int mode, int detail)
{
    if (child == ancestor)
        return;
    // The child reported is the window just below on the path, so it moves up with the walk. A
    // null ancestor takes the walk through the root.
    for (WindowRecord *w = child->parent; w && w != ancestor; w = w->parent) {
        enterLeaveEvent(LeaveNotify, mode, detail, w, child->drawable.id);
        child = w;
    }
}

// Enter events on the windows strictly between ancestor and child, top-down.
void enterNotifies(WindowRecord *ancestor, WindowRecord *child, int mode, int detail)
{
    // A root has no windows above it, and a direct child has none between it and the ancestor.
    if (!child->parent || child->parent == ancestor)
        return;
    walkDown(ancestor, child->parent, [&](WindowRecord *w, XID below) {
        // The lowest window visited has no successor on the walked path, so the destination itself
        // is reported as its child.
        enterLeaveEvent(EnterNotify, mode, detail, w, below != None ? below : child->drawable.id);
    });
}

void focusEvent(DeviceRecord *dev, int type, int mode, int detail, WindowRecord *pWin)
{
    // Devices other than the core keyboard have their own focus events, which differ in type and
    // layout.
    if (dev != inputInfo.keyboard) {
        SendDeviceFocusEvents(dev, type, mode, detail, pWin);
        return;
    }
    xEvent event;
    memset(&event, 0, sizeof event);
    event.u.u.type = static_cast<BYTE>(type);
    event.u.u.detail = static_cast<BYTE>(detail);
    event.u.focus.window = pWin->drawable.id;
    event.u.focus.mode = static_cast<BYTE>(mode);
    (void)DeliverEventsToWindow(pWin, &event, 1, filters[type], nullptr, 0);
    // Clients that track key state need the map as it stands when the focus arrives, so it follows
    // the FocusIn.
    if (type == FocusIn && ((pWin->eventMask | wOtherEventMasks(pWin)) & KeymapStateMask))
        deliverKeymap(pWin, nullptr, 0, ownerOf(pWin));
}

// FocusOut on from and each ancestor below stopAt (up to the root when
// stopAt is null).
void focusOutEvents(DeviceRecord *dev, WindowRecord *from, WindowRecord *stopAt, int mode, int detail)
{
    for (WindowRecord *w = from; w && w != stopAt; w = w->parent)
        focusEvent(dev, FocusOut, mode, detail, w);
}

// FocusIn on each window below top down to bottom, top-down.
void focusInEvents(DeviceRecord *dev, WindowRecord *top, WindowRecord *bottom, int mode, int detail)
{
    walkDown(top, bottom, [&](WindowRecord *w, XID) { focusEvent(dev, FocusIn, mode, detail, w); });
}

// The special focus values belong to no single window, so each screen's root is told.
void focusOnRoots(DeviceRecord *dev, int type, int mode, int detail)
{
    for (int i = 0; i < screenInfo.numScreens; i++)
        if (WindowTable && WindowTable[i])
            focusEvent(dev, type, mode, detail, WindowTable[i]);
}

bool isSpecialFocus(const WindowRecord *w)
{
    // These values are markers rather than windows and must be tested for before a field is read
    // through the pointer.
    return w == NoneWin || w == PointerRootWin;
}

// Makes room for depth windows in a trace; running out of memory is fatal.
void growTrace(WindowRecord ***trace, int32_t *size, int depth, const char *what)
{
    // The trace does not shrink. Its existing entries survive a growth, so callers may extend a
    // partly filled one.
    if (depth <= *size)
        return;
    auto **grown = static_cast<WindowRecord **>(Xrealloc(*trace, depth * static_cast<long>(sizeof(WindowRecord *))));
    if (!grown)
        FatalError("failed to grow %s", what);
    *trace = grown;
    *size = depth;
}

} // namespace

extern "C" {

// Here hotPhys is where the cursor really is, while hot is the position events are handled for.
// They differ while frozen events are replayed.
SpriteState dixSprite;
WindowRecord **spriteTrace = nullptr;
int spriteTraceSize = 0;
// Number of valid entries, from the root in slot 0 to the window under the pointer. Zero means
// that no root has been set yet.
int spriteTraceGood = 0;

void dixInitSprite(void)
{
    // The array is kept if this runs again, and only its contents and the sprite state start
    // afresh.
    if (!spriteTrace) {
        spriteTrace = static_cast<WindowRecord **>(Xalloc(kInitialTraceSize * sizeof(WindowRecord *)));
        if (!spriteTrace)
            FatalError("failed to allocate spriteTrace");
        spriteTraceSize = kInitialTraceSize;
    }
    spriteTraceGood = 0;
    memset(&dixSprite, 0, sizeof dixSprite);
}

// Whether a is a proper ancestor of b; a window is not its own parent. Only b is followed, so a
// may be a special focus value.
int IsParent(WindowRecord *a, WindowRecord *b)
{
    if (!b || isSpecialFocus(b) || b == FollowKeyboardWin)
        return FALSE;
    for (b = b->parent; b; b = b->parent)
        if (b == a)
            return TRUE;
    return FALSE;
}

void GetSpritePosition(int *x, int *y)
{
    *x = dixSprite.hotPhys.x;
    *y = dixSprite.hotPhys.y;
}

WindowRecord *GetSpriteWindow(void)
{
    return dixSprite.win;
}

CursorRecord *GetSpriteCursor(void)
{
    return dixSprite.current;
}

WindowRecord *GetCurrentRootWindow(void)
{
    return spriteTraceGood > 0 ? spriteTrace[0] : nullptr;
}

int PointerConfinedToScreen(void)
{
    return dixSprite.confined;
}

// Without a keyboard or a focus class, the keys go to the window under the pointer, so
// PointerRootWin is the answer.
WindowRecord *dixKeyboardFocusWindow(void)
{
    DeviceRecord *keybd = inputInfo.keyboard;
    return keybd && keybd->focus ? keybd->focus->win : PointerRootWin;
}

int dixDeviceAccessAllowed(ClientPtr client, DeviceRecord *dev, int fromRequest)
{
    // Trusted clients may use every device, and every client every device
    // but the core keyboard; only the rest asks the security policy.
    if (!client || client->trustLevel == 0 || dev != inputInfo.keyboard)
        return TRUE;
    return SecurityCheckDeviceAccess(client, dev, fromRequest);
}

// Makes the root-relative coordinates already in the event relative to pWin, so rootX and rootY
// must be filled in first.
void FixUpEventFromWindow(xEvent *event, WindowRecord *pWin, XID child, int calcChild)
{
    if (calcChild && spriteTraceGood > 0) {
        // Climbs from the deepest window under the pointer. With a path of root, A, B, the child
        // is B for A and None for B. A window off this path keeps the child passed in.
        for (WindowRecord *w = spriteTrace[spriteTraceGood - 1]; w; w = w->parent) {
            if (w == pWin) {
                child = None;
                break;
            }
            if (w->parent == pWin) {
                child = w->drawable.id;
                break;
            }
        }
    }
    WindowRecord *root = GetCurrentRootWindow();
    auto &kbp = event->u.keyButtonPointer;
    kbp.root = root ? root->drawable.id : None;
    kbp.event = pWin->drawable.id;
    if (dixSprite.hot.pScreen == pWin->drawable.pScreen) {
        kbp.sameScreen = xTrue;
        kbp.child = child;
        // With the pointer at 150 and the window at 100 this gives 50; left of the window it is
        // negative.
        kbp.eventX = static_cast<INT16>(kbp.rootX - pWin->drawable.x);
        kbp.eventY = static_cast<INT16>(kbp.rootY - pWin->drawable.y);
    } else {
        kbp.sameScreen = xFalse;
        kbp.child = None;
        kbp.eventX = 0;
        kbp.eventY = 0;
    }
}

// Rebuilds spriteTrace as it searches, so a call changes what GetCurrentRootWindow and
// FixUpEventFromWindow see.
WindowRecord *XYToWindow(int x, int y)
{
    if (spriteTraceGood <= 0)
        return nullptr;
    WindowRecord *root = spriteTrace[0];
    // A screen that is not shown keeps the pointer at its root.
    if (!miRegionHasBoxes(&root->borderClip))
        return root;
    spriteTraceGood = 1;
    WindowRecord *pWin = root->firstChild;
    while (pWin) {
        const int bw = pWin->borderWidth;
        const int wx = pWin->drawable.x;
        const int wy = pWin->drawable.y;
        // The border counts as part of the window: at x 10, width 100 and border 2, columns 8 to
        // 111 hit. Shaped windows must also hold the point in their region.
        if (pWin->mapped && x >= wx - bw && x < wx + static_cast<int>(pWin->drawable.width) + bw && y >= wy - bw &&
            y < wy + static_cast<int>(pWin->drawable.height) + bw &&
            (!boundingShapeOf(pWin) || pointInRegion(&pWin->borderSize, x, y))) {
            if (spriteTraceGood >= spriteTraceSize)
                growTrace(&spriteTrace, &spriteTraceSize, spriteTraceSize + kTraceGrowth, "spriteTrace");
            spriteTrace[spriteTraceGood++] = pWin;
            // Siblings run from the top of the stack down, so the first hit is the visible one,
            // and the search then stays inside it.
            pWin = pWin->firstChild;
        } else {
            pWin = pWin->nextSib;
        }
    }
    return spriteTrace[spriteTraceGood - 1];
}

// Moves the position events are handled for without touching the real cursor. An event takes its
// limits from the pointer grab and ignores the window argument; qeScreen must then be valid.
void CheckVirtualMotion(ScreenRecord **qeScreen, xEvent *qeEvent, WindowRecord *pWin)
{
    if (qeEvent) {
        dixSprite.hot.pScreen = *qeScreen;
        dixSprite.hot.x = qeEvent->u.keyButtonPointer.rootX;
        dixSprite.hot.y = qeEvent->u.keyButtonPointer.rootY;
        DeviceRecord *pointer = inputInfo.pointer;
        pWin = pointer && pointer->grab ? pointer->grab->confineTo : nullptr;
    }
    if (pWin) {
        if (dixSprite.hot.pScreen != pWin->drawable.pScreen) {
            // Coordinates of the other screen mean nothing here, so the point starts at the origin
            // and the clamping brings it into the window.
            dixSprite.hot.pScreen = pWin->drawable.pScreen;
            dixSprite.hot.x = dixSprite.hot.y = 0;
        }
        clampToBox(pWin->borderSize.extents, &dixSprite.hot.x, &dixSprite.hot.y);
        if (boundingShapeOf(pWin))
            confineToShape(&pWin->borderSize, &dixSprite.hot.x, &dixSprite.hot.y);
        if (qeEvent) {
            *qeScreen = dixSprite.hot.pScreen;
            qeEvent->u.keyButtonPointer.rootX = static_cast<INT16>(dixSprite.hot.x);
            qeEvent->u.keyButtonPointer.rootY = static_cast<INT16>(dixSprite.hot.y);
        }
    }
    if (dixSprite.hot.pScreen && WindowTable && spriteTraceSize > 0) {
        // The root slot has to match the screen before XYToWindow starts its search from it.
        spriteTrace[0] = WindowTable[dixSprite.hot.pScreen->myNum];
        if (spriteTraceGood < 1)
            spriteTraceGood = 1;
    }
}

void ConfineCursorToWindow(WindowRecord *pWin, int generateEvents, int confineToScreen)
{
    if (!pWin)
        return;
    // During a replay the real cursor is left alone, and only the replayed position is brought
    // into the window.
    if (syncEvents.playingEvents) {
        CheckVirtualMotion(nullptr, nullptr, pWin);
        syntheticMotion(dixSprite.hot.x, dixSprite.hot.y);
        return;
    }
    dixSprite.hotLimits = pWin->borderSize.extents;
    // Points into the window's own region, so later changes to that region apply here without a
    // copy.
    dixSprite.hotShape = boundingShapeOf(pWin) ? &pWin->borderSize : nullptr;
    checkPhysLimits(dixSprite.current, generateEvents, confineToScreen, pWin->drawable.pScreen);
}

void PostNewCursor(void)
{
    // The cursor shown belongs to the real pointer position, which a replay does not move.
    if (syncEvents.playingEvents || !dixSprite.hotPhys.pScreen)
        return;
    DeviceRecord *pointer = inputInfo.pointer;
    GrabRecord *grab = pointer ? pointer->grab : nullptr;
    WindowRecord *win = dixSprite.win;
    if (grab) {
        // A grab's own cursor wins over whatever windows define.
        if (grab->cursor) {
            changeToCursor(grab->cursor);
            return;
        }
        // Outside the grab window's inferiors the cursor is looked up from the grab window, so it
        // does not change as the pointer crosses other windows.
        if (!IsParent(grab->window, dixSprite.win))
            win = grab->window;
    }
    // A window without its own cursor shows that of its nearest ancestor with one. If none has
    // one, the present cursor stays.
    for (; win; win = win->parent) {
        if (win->optional && win->optional->cursor) {
            changeToCursor(win->optional->cursor);
            return;
        }
    }
}

// TRUE means that the pointer is still in the same window, so no crossing was sent. A null event
// means that the windows moved rather than the pointer.
int CheckPointerMotion(xEvent *event)
{
    WindowRecord *prevSpriteWin = dixSprite.win;
    if (event && !syncEvents.playingEvents) {
        // The screen may have changed through checkPhysLimits, so the root slot must follow before
        // the window search.
        if (dixSprite.hot.pScreen != dixSprite.hotPhys.pScreen) {
            dixSprite.hot.pScreen = dixSprite.hotPhys.pScreen;
            if (dixSprite.hot.pScreen && WindowTable)
                spriteTrace[0] = WindowTable[dixSprite.hot.pScreen->myNum];
        }
        dixSprite.hot.x = event->u.keyButtonPointer.rootX;
        dixSprite.hot.y = event->u.keyButtonPointer.rootY;
        clampToBox(dixSprite.physLimits, &dixSprite.hot.x, &dixSprite.hot.y);
        if (dixSprite.hotShape)
            confineToShape(dixSprite.hotShape, &dixSprite.hot.x, &dixSprite.hot.y);
        dixSprite.hotPhys = dixSprite.hot;
        ScreenRecord *pScreen = dixSprite.hotPhys.pScreen;
        // Only a point altered by the limits is sent back to the screen. No event is asked for,
        // because this one already carries the corrected place.
        if ((dixSprite.hotPhys.x != event->u.keyButtonPointer.rootX ||
             dixSprite.hotPhys.y != event->u.keyButtonPointer.rootY) &&
            pScreen && pScreen->SetCursorPosition)
            pScreen->SetCursorPosition(pScreen, dixSprite.hotPhys.x, dixSprite.hotPhys.y, FALSE);
        event->u.keyButtonPointer.rootX = static_cast<INT16>(dixSprite.hot.x);
        event->u.keyButtonPointer.rootY = static_cast<INT16>(dixSprite.hot.y);
    }
    dixSprite.win = XYToWindow(dixSprite.hot.x, dixSprite.hot.y);
    if (dixSprite.win == prevSpriteWin)
        return TRUE;
    if (prevSpriteWin && dixSprite.win) {
        // No device event has set the time, and the crossing events are stamped with currentTime.
        if (!event)
            UpdateCurrentTimeIf();
        DoEnterLeaveEvents(prevSpriteWin, dixSprite.win, NotifyNormal);
    }
    // Chosen after the crossings, because the cursor lookup starts from the new sprite window.
    PostNewCursor();
    return FALSE;
}

void WindowsRestructured(void)
{
    // Before the first root window is set there is no trace to search, so early window changes are
    // ignored.
    if (spriteTraceGood > 0)
        (void)CheckPointerMotion(nullptr);
}

void DefineInitialRootWindow(WindowRecord *win)
{
    ScreenRecord *pScreen = win->drawable.pScreen;
    dixSprite.hotPhys.pScreen = pScreen;
    // The pointer starts in the middle: a 1280 by 1024 screen gives (640, 512).
    dixSprite.hotPhys.x = pScreen->width / 2;
    dixSprite.hotPhys.y = pScreen->height / 2;
    dixSprite.hot = dixSprite.hotPhys;
    // The whole screen is open to the pointer, and both upper edges are exclusive.
    dixSprite.hotLimits.x1 = 0;
    dixSprite.hotLimits.y1 = 0;
    dixSprite.hotLimits.x2 = static_cast<int16_t>(pScreen->width);
    dixSprite.hotLimits.y2 = static_cast<int16_t>(pScreen->height);
    dixSprite.win = win;
    dixSprite.current = win->optional ? win->optional->cursor : nullptr;
    dixSprite.hotShape = nullptr;
    spriteTraceGood = 1;
    // The trace array must already exist, which is the job of dixInitSprite.
    spriteTrace[0] = win;
    if (pScreen->CursorLimits)
        pScreen->CursorLimits(pScreen, dixSprite.current, &dixSprite.hotLimits, &dixSprite.physLimits);
    else
        dixSprite.physLimits = dixSprite.hotLimits;
    dixSprite.confined = FALSE;
    if (pScreen->ConstrainCursor)
        pScreen->ConstrainCursor(pScreen, &dixSprite.physLimits);
    if (pScreen->SetCursorPosition)
        pScreen->SetCursorPosition(pScreen, dixSprite.hot.x, dixSprite.hot.y, FALSE);
    if (pScreen->DisplayCursor)
        (void)pScreen->DisplayCursor(pScreen, dixSprite.current);
}

void NewCurrentScreen(ScreenRecord *pScreen, int x, int y)
{
    // Stored first because checkPhysLimits takes its starting point from hotPhys. On the same
    // screen nothing more is done; on another, confining to its root clamps the point and records
    // the screen.
    dixSprite.hotPhys.x = x;
    dixSprite.hotPhys.y = y;
    if (pScreen != dixSprite.hotPhys.pScreen)
        ConfineCursorToWindow(WindowTable[pScreen->myNum], TRUE, FALSE);
}

// Called when a window's geometry may have changed, and matters only if a pointer grab confines
// the cursor to it or to one of its inferiors.
void CheckCursorConfinement(WindowRecord *pWin)
{
    DeviceRecord *pointer = inputInfo.pointer;
    GrabRecord *grab = pointer ? pointer->grab : nullptr;
    WindowRecord *confineTo = grab ? grab->confineTo : nullptr;
    if (!confineTo)
        return;
    // A window with no area left cannot hold the pointer, so the grab itself is given up.
    if (!miRegionHasBoxes(&confineTo->borderSize))
        pointer->DeactivateGrab(pointer);
    else if (pWin == confineTo || IsParent(pWin, confineTo))
        ConfineCursorToWindow(confineTo, TRUE, TRUE);
}

void WindowHasNewCursor(WindowRecord *)
{
    PostNewCursor();
}

// Sends all crossings for a move between two windows: leaves from the bottom up, then enters from
// the top down. The mode separates real moves from those caused by a grab starting or ending.
void DoEnterLeaveEvents(WindowRecord *fromWin, WindowRecord *toWin, int mode)
{
    if (fromWin == toWin)
        return;
    // Moving down from A through B to C gives LeaveNotify on A with NotifyInferior, EnterNotify on
    // B with NotifyVirtual, and EnterNotify on C with NotifyAncestor.
    if (IsParent(fromWin, toWin)) {
        enterLeaveEvent(LeaveNotify, mode, NotifyInferior, fromWin, None);
        enterNotifies(fromWin, toWin, mode, NotifyVirtual);
        enterLeaveEvent(EnterNotify, mode, NotifyAncestor, toWin, None);
    } else if (IsParent(toWin, fromWin)) {
        enterLeaveEvent(LeaveNotify, mode, NotifyAncestor, fromWin, None);
        leaveNotifies(fromWin, toWin, mode, NotifyVirtual);
        enterLeaveEvent(EnterNotify, mode, NotifyInferior, toWin, None);
    } else {
        // Null when the windows are on different screens. The leaves then run up through the old
        // root and the enters start at the new one.
        WindowRecord *common = commonAncestor(toWin, fromWin);
        enterLeaveEvent(LeaveNotify, mode, NotifyNonlinear, fromWin, None);
        leaveNotifies(fromWin, common, mode, NotifyNonlinearVirtual);
        enterNotifies(common, toWin, mode, NotifyNonlinearVirtual);
        enterLeaveEvent(EnterNotify, mode, NotifyNonlinear, toWin, None);
    }
}

// Sends the focus events for a change but does not record it; callers store the new focus
// afterwards. Windows between the focus and the pointer get extra NotifyPointer events, since keys
// may go there too.
void DoFocusEvents(DeviceRecord *dev, WindowRecord *fromWin, WindowRecord *toWin, int mode)
{
    if (fromWin == toWin)
        return;
    WindowRecord *pointerWin = dixSprite.win;
    WindowRecord *root = GetCurrentRootWindow();
    // Without a pointer position there is no path to report, so the change goes unannounced.
    if (!pointerWin || !root)
        return;
    if (isSpecialFocus(toWin)) {
        const int inDetail = toWin == PointerRootWin ? NotifyPointerRoot : NotifyDetailNone;
        if (isSpecialFocus(fromWin)) {
            // A root has no parent, so the walk ends after the root itself. The pointer's path
            // goes out first because it had the focus through PointerRoot.
            if (fromWin == PointerRootWin)
                focusOutEvents(dev, pointerWin, root->parent, mode, NotifyPointer);
            focusOnRoots(dev, FocusOut, mode, fromWin == PointerRootWin ? NotifyPointerRoot : NotifyDetailNone);
        } else {
            // The pointer was inside the old focus window, so the windows below that one lose the
            // keys first.
            if (IsParent(fromWin, pointerWin))
                focusOutEvents(dev, pointerWin, fromWin, mode, NotifyPointer);
            focusEvent(dev, FocusOut, mode, NotifyNonlinear, fromWin);
            focusOutEvents(dev, fromWin->parent, nullptr, mode, NotifyNonlinearVirtual);
        }
        focusOnRoots(dev, FocusIn, mode, inDetail);
        if (toWin == PointerRootWin) {
            // The walk below starts under the root, so the root gets its own event here.
            focusEvent(dev, FocusIn, mode, NotifyPointer, root);
            focusInEvents(dev, root, pointerWin, mode, NotifyPointer);
        }
        return;
    }
    if (isSpecialFocus(fromWin)) {
        if (fromWin == PointerRootWin)
            focusOutEvents(dev, pointerWin, root->parent, mode, NotifyPointer);
        focusOnRoots(dev, FocusOut, mode, fromWin == PointerRootWin ? NotifyPointerRoot : NotifyDetailNone);
        // Only when the new focus is on the pointer's screen.
        if (!isRoot(toWin) && rootOf(toWin) == root) {
            focusEvent(dev, FocusIn, mode, NotifyNonlinearVirtual, root);
            focusInEvents(dev, root, toWin->parent, mode, NotifyNonlinearVirtual);
        }
        focusEvent(dev, FocusIn, mode, NotifyNonlinear, toWin);
        // Keys may now reach the windows from the new focus down to the pointer, so those are told
        // last.
        if (IsParent(toWin, pointerWin))
            focusInEvents(dev, toWin, pointerWin, mode, NotifyPointer);
        return;
    }
    // The focus moves up to an ancestor, so the windows between are passed on the way out and
    // toWin is entered from an inferior.
    if (IsParent(toWin, fromWin)) {
        focusEvent(dev, FocusOut, mode, NotifyAncestor, fromWin);
        focusOutEvents(dev, fromWin->parent, toWin, mode, NotifyVirtual);
        focusEvent(dev, FocusIn, mode, NotifyInferior, toWin);
        // Pointer events are left out when the pointer is in, below or above the old focus on its
        // path.
        if (IsParent(toWin, pointerWin) && pointerWin != fromWin && !IsParent(fromWin, pointerWin) &&
            !IsParent(pointerWin, fromWin))
            focusInEvents(dev, toWin, pointerWin, mode, NotifyPointer);
        return;
    }
    // The mirror case: the focus moves down to an inferior, and pointer windows outside the new
    // branch lose the keys first.
    if (IsParent(fromWin, toWin)) {
        if (IsParent(fromWin, pointerWin) && pointerWin != fromWin && !IsParent(toWin, pointerWin) &&
            !IsParent(pointerWin, toWin))
            focusOutEvents(dev, pointerWin, fromWin, mode, NotifyPointer);
        focusEvent(dev, FocusOut, mode, NotifyInferior, fromWin);
        focusInEvents(dev, fromWin, toWin->parent, mode, NotifyVirtual);
        focusEvent(dev, FocusIn, mode, NotifyAncestor, toWin);
        return;
    }
    // Neither window contains the other. On separate screens common is null, so both walks take in
    // their roots.
    WindowRecord *common = commonAncestor(toWin, fromWin);
    if (IsParent(fromWin, pointerWin))
        focusOutEvents(dev, pointerWin, fromWin, mode, NotifyPointer);
    focusEvent(dev, FocusOut, mode, NotifyNonlinear, fromWin);
    if (!isRoot(fromWin))
        focusOutEvents(dev, fromWin->parent, common, mode, NotifyNonlinearVirtual);
    if (!isRoot(toWin))
        focusInEvents(dev, common, toWin->parent, mode, NotifyNonlinearVirtual);
    focusEvent(dev, FocusIn, mode, NotifyNonlinear, toWin);
    if (IsParent(toWin, pointerWin))
        focusInEvents(dev, toWin, pointerWin, mode, NotifyPointer);
}

// Applies a focus change for the core keyboard or an extension device. followOK admits the values
// that tie a device to the core keyboard's focus.
int SetInputFocus(ClientPtr client, DeviceRecord *dev, XID focusID, unsigned int revertTo, uint32_t ctime,
                  int followOK)
{
    UpdateCurrentTime();
    if (revertTo != RevertToParent && revertTo != RevertToPointerRoot && revertTo != RevertToNone &&
        (revertTo != RevertToFollowKeyboard || !followOK)) {
        client->errorValue = revertTo;
        return BadValue;
    }
    TimeStamp time = ClientTimeToServerTime(ctime);
    WindowRecord *focusWin;
    if (focusID == None || focusID == PointerRoot) {
        // None and PointerRoot are kept as pointer values, so one field can hold either them or a
        // real window.
        focusWin = reinterpret_cast<WindowRecord *>(static_cast<uintptr_t>(focusID));
    } else if (focusID == kFollowKeyboard && followOK) {
        focusWin = dixKeyboardFocusWindow();
    } else {
        focusWin = SecurityLookupWindow(focusID, client, SecurityReadAccess);
        if (!focusWin)
            return BadWindow;
        if (!focusWin->realized)
            return BadMatch;
    }
    FocusClassRecord *focus = dev->focus;
    if (!focus)
        return BadMatch;
    // A request stamped later than now, or before the last focus change, is dropped without an
    // error, as the protocol asks. Bad arguments have been reported by then.
    if (CompareTimeStamps(time, currentTime) == LATER || CompareTimeStamps(time, focus->time) == EARLIER)
        return Success;
    const int mode = dev->grab ? NotifyWhileGrabbed : NotifyNormal;
    // Events need a real window or a plain special value, so following is resolved to the focus
    // the keyboard has now.
    WindowRecord *oldWin = focus->win == FollowKeyboardWin ? dixKeyboardFocusWindow() : focus->win;
    DoFocusEvents(dev, oldWin, focusWin, mode);
    focus->time = time;
    focus->revert = static_cast<int32_t>(revertTo);
    // The link itself is stored, not the window found, so later changes of the keyboard's focus
    // carry over to this device.
    focus->win = focusID == kFollowKeyboard && followOK ? FollowKeyboardWin : focusWin;
    if (isSpecialFocus(focusWin) || focusWin == FollowKeyboardWin) {
        // Special values have no path of windows, and a zero count marks the old entries as void.
        focus->traceGood = 0;
        return Success;
    }
    int depth = 0;
    for (WindowRecord *w = focusWin; w; w = w->parent)
        depth++;
    if (depth > focus->traceSize)
        growTrace(&focus->trace, &focus->traceSize, depth + 1, "focus trace");
    focus->traceGood = depth;
    // Filled from the end while climbing, so the root is at 0 and the focus window at depth - 1; a
    // focus two levels below the root fills three slots.
    int i = depth;
    for (WindowRecord *w = focusWin; w; w = w->parent)
        focus->trace[--i] = w;
    return Success;
}

// Sends a key event where the focus says it belongs. The window is the one under the pointer, and
// the device must have a focus class.
void DeliverFocusedEvent(DeviceRecord *keybd, xEvent *event, WindowRecord *window, int count)
{
    WindowRecord *focus = keybd->focus->win;
    if (focus == FollowKeyboardWin)
        focus = dixKeyboardFocusWindow();
    // With no focus the keys are discarded.
    if (focus == NoneWin || !window)
        return;
    if (focus == PointerRootWin) {
        (void)DeliverDeviceEvents(window, event, nullptr, nullptr, keybd->id, count);
        return;
    }
    // A pointer inside the focus window gets the event through its own window, passing up no
    // further than the focus. If nobody there takes it, the focus window is tried directly.
    if ((focus == window || IsParent(focus, window)) &&
        DeliverDeviceEvents(window, event, nullptr, focus, keybd->id, count))
        return;
    // The failed attempt may have filled in another window, so the event fields are worked out
    // again for the focus window.
    FixUpEventFromWindow(event, focus, None, FALSE);
    const int type = event->u.u.type;
    (void)DeliverEventsToWindow(focus, event, count, filters[type & 0177], nullptr, type >= 64 ? keybd->id : 0);
}

// Must run while the window is still linked to its parent, since the focus may have to climb from
// it. With freeResources, the selections and passive grabs go too.
void DeleteWindowFromAnyEvents(WindowRecord *pWin, int freeResources)
{
    DeviceRecord *mouse = inputInfo.pointer;
    DeviceRecord *keybd = inputInfo.keyboard;
    // Grabs are ended before the focus is dealt with, so the mode computed below reflects whether
    // some other grab remains.
    if (mouse && mouse->grab && (mouse->grab->window == pWin || mouse->grab->confineTo == pWin))
        mouse->DeactivateGrab(mouse);
    if (keybd && keybd->grab && keybd->grab->window == pWin)
        keybd->DeactivateGrab(keybd);
    FocusClassRecord *focus = keybd ? keybd->focus : nullptr;
    // A root has nowhere to revert to and keeps the focus.
    if (focus && focus->win == pWin && pWin->parent) {
        const int mode = keybd->grab ? NotifyWhileGrabbed : NotifyNormal;
        switch (focus->revert) {
        case RevertToNone:
            DoFocusEvents(keybd, pWin, NoneWin, mode);
            focus->win = NoneWin;
            focus->traceGood = 0;
            break;
        case RevertToParent: {
            // Climbs to the nearest realized ancestor, or the root at worst. With root, A, B and A
            // not realized, losing B goes to the root and cuts the trace from 3 to 1.
            WindowRecord *parent = pWin;
            do {
                parent = parent->parent;
                if (focus->traceGood > 0)
                    focus->traceGood--;
            } while (parent->parent && !parent->realized);
            DoFocusEvents(keybd, pWin, parent, mode);
            focus->win = parent;
            // A second loss does not climb again; the focus then becomes None unless a client sets
            // a new one.
            focus->revert = RevertToNone;
            break;
        }
        case RevertToPointerRoot:
            DoFocusEvents(keybd, pWin, PointerRootWin, mode);
            focus->win = PointerRootWin;
            focus->traceGood = 0;
            break;
        }
    }
    if (motionHintWindow == pWin)
        motionHintWindow = nullptr;
    if (freeResources) {
        // Slot 0 stands for no mask and has no count. Clearing the field keeps a repeated call
        // from dropping the reference twice.
        if (pWin->dontPropagate) {
            DontPropagateRefCnts[pWin->dontPropagate]--;
            pWin->dontPropagate = 0;
        }
        // Each round frees the first selection through its resource ID, and the loop relies on
        // that unlinking it. The optional record is tested again because it may be gone by then.
        while (pWin->optional && pWin->optional->otherClients)
            FreeResource(static_cast<OtherClientsRecord *>(pWin->optional->otherClients)->resource, RT_NONE);
        // Passive grabs on the window are taken apart in the same way.
        while (pWin->optional && pWin->optional->passiveGrabs)
            FreeResource(static_cast<GrabRecord *>(pWin->optional->passiveGrabs)->resource, RT_NONE);
    }
    // Only the input extension's own devices hold more.
    if (inputInfo.numDevices > 2)
        DeleteWindowFromAnyDeviceEvents(pWin, freeResources);
}

int ProcSetInputFocus(ClientPtr client)
{
    if (client->requestLength != sizeof(xSetInputFocusReq) / 4)
        return BadLength;
    auto *req = static_cast<xSetInputFocusReq *>(client->requestBuffer);
    DeviceRecord *keybd = inputInfo.keyboard;
    if (!keybd)
        return BadImplementation;
    // A client refused by the policy gets no error reply here, and the focus stays as it is.
    if (!dixDeviceAccessAllowed(client, keybd, TRUE))
        return Success;
    // The core request may not follow the keyboard's focus, as that would tie the keyboard to
    // itself.
    int result = SetInputFocus(client, keybd, req->focus, req->revertTo, req->time, FALSE);
    return result == Success ? client->noClientException : result;
}

int ProcGetInputFocus(ClientPtr client)
{
    if (client->requestLength != sizeof(xReq) / 4)
        return BadLength;
    xGetInputFocusReply rep;
    memset(&rep, 0, sizeof rep);
    rep.type = X_Reply;
    rep.sequenceNumber = static_cast<CARD16>(client->sequence);
    DeviceRecord *keybd = inputInfo.keyboard;
    FocusClassRecord *focus = keybd ? keybd->focus : nullptr;
    WindowRecord *win = focus ? focus->win : PointerRootWin;
    // The special values are turned into their protocol IDs first, because they have no window to
    // read an ID from.
    if (win == NoneWin)
        rep.focus = None;
    else if (win == PointerRootWin)
        rep.focus = PointerRoot;
    else
        rep.focus = win->drawable.id;
    rep.revertTo = static_cast<CARD8>(focus ? focus->revert : RevertToNone);
    dixWriteReply(client, sizeof rep, &rep);
    return client->noClientException;
}

int ProcQueryPointer(ClientPtr client)
{
    if (client->requestLength != sizeof(xResourceReq) / 4)
        return BadLength;
    auto *req = static_cast<xResourceReq *>(client->requestBuffer);
    WindowRecord *pWin = SecurityLookupWindow(req->id, client, SecurityReadAccess);
    if (!pWin)
        return BadWindow;
    DeviceRecord *mouse = inputInfo.pointer;
    DeviceRecord *keybd = inputInfo.keyboard;
    // Asking for the position lets a client that uses motion hints receive the next hint.
    if (mouse && mouse->valuator)
        MaybeStopHint(mouse, client);
    xQueryPointerReply rep;
    memset(&rep, 0, sizeof rep);
    rep.type = X_Reply;
    rep.sequenceNumber = static_cast<CARD16>(client->sequence);
    rep.mask = static_cast<CARD16>((mouse && mouse->button ? mouse->button->state : 0) |
                                   (keybd && keybd->key ? keybd->key->state : 0));
    WindowRecord *root = GetCurrentRootWindow();
    rep.root = root ? root->drawable.id : None;
    rep.rootX = static_cast<INT16>(dixSprite.hot.x);
    rep.rootY = static_cast<INT16>(dixSprite.hot.y);
    rep.child = None;
    // Window coordinates make sense only on the pointer's screen. Elsewhere they and the child
    // remain zero, while the root position is still reported.
    if (dixSprite.hot.pScreen == pWin->drawable.pScreen) {
        rep.sameScreen = xTrue;
        rep.winX = static_cast<INT16>(dixSprite.hot.x - pWin->drawable.x);
        rep.winY = static_cast<INT16>(dixSprite.hot.y - pWin->drawable.y);
        // Looks for the direct child of pWin on the pointer's path. None stays if the pointer is
        // in pWin itself or outside it.
        for (WindowRecord *t = dixSprite.win; t; t = t->parent) {
            if (t->parent == pWin) {
                rep.child = t->drawable.id;
                break;
            }
        }
    } else {
        rep.sameScreen = xFalse;
    }
    dixWriteReply(client, sizeof rep, &rep);
    return client->noClientException;
}

int ProcWarpPointer(ClientPtr client)
{
    if (client->requestLength != sizeof(xWarpPointerReq) / 4)
        return BadLength;
    auto *req = static_cast<xWarpPointerReq *>(client->requestBuffer);
    WindowRecord *dest = nullptr;
    // The destination is checked before the source, so with two bad windows the error is for this
    // one.
    if (req->dstWid != None) {
        dest = SecurityLookupWindow(req->dstWid, client, SecurityReadAccess);
        if (!dest)
            return BadWindow;
    }
    if (!dixSprite.hotPhys.pScreen)
        return client->noClientException;
    // Without a destination window these stay as the base, so dstX and dstY move the pointer by an
    // offset.
    int x = dixSprite.hotPhys.x;
    int y = dixSprite.hotPhys.y;
    if (req->srcWid != None) {
        WindowRecord *source = SecurityLookupWindow(req->srcWid, client, SecurityReadAccess);
        if (!source)
            return BadWindow;
        const int winX = source->drawable.x + req->srcX;
        const int winY = source->drawable.y + req->srcY;
        // The warp happens only if the pointer is now inside the visible part of the source
        // rectangle. A width or height of 0 sets no limit on that side. A miss is not an error.
        if (source->drawable.pScreen != dixSprite.hotPhys.pScreen || x < winX || y < winY ||
            (req->srcWidth != 0 && winX + static_cast<int>(req->srcWidth) < x) ||
            (req->srcHeight != 0 && winY + static_cast<int>(req->srcHeight) < y) ||
            !PointInWindowIsVisible(source, x, y))
            return client->noClientException;
    }
    ScreenRecord *newScreen;
    if (dest) {
        x = dest->drawable.x;
        y = dest->drawable.y;
        newScreen = dest->drawable.pScreen;
    } else {
        newScreen = dixSprite.hotPhys.pScreen;
    }
    x += req->dstX;
    y += req->dstY;
    // Keeps the target on its screen: on a width of 1280, 1500 becomes 1279 and -20 becomes 0.
    if (x < 0)
        x = 0;
    else if (x >= newScreen->width)
        x = newScreen->width - 1;
    if (y < 0)
        y = 0;
    else if (y >= newScreen->height)
        y = newScreen->height - 1;
    if (newScreen == dixSprite.hotPhys.pScreen) {
        // The limits of a confining grab hold for warps too. The screen is asked to generate the
        // motion, so the sprite state follows from that event.
        clampToBox(dixSprite.physLimits, &x, &y);
        if (dixSprite.hotShape)
            confineToShape(dixSprite.hotShape, &x, &y);
        if (newScreen->SetCursorPosition)
            newScreen->SetCursorPosition(newScreen, x, y, TRUE);
    } else if (!PointerConfinedToScreen()) {
        NewCurrentScreen(newScreen, x, y);
    }
    return client->noClientException;
}

} // extern "C"
