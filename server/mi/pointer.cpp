// The pointer sprite layer: the cursor slots of the screens it is set up
// on, the pointer position with its limits, screen crossing through the
// device layer's procedures, MotionNotify for the device layer's queue and
// the motion history ring.
#include <string.h>

#include "dix/input.h"
#include "vantor/cursor.h"
#include "vantor/mipointer.h"
#include "vantor/os.h"
#include "vantor/privates.h"
#include "vantor/screen.h"

namespace {

// The generation whose screen private index is held.
int pointerGeneration = -1;

// Null for a screen this layer was not set up on.
PointerScreenPrivate *screenPriv(ScreenRecord *pScreen)
{
    // Covers calls made before an index was allocated as well as screens without private storage.
    if (!pScreen || miPointerScreenIndex < 0 || miPointerScreenIndex >= screenPrivateCount || !pScreen->devPrivates)
        return nullptr;
    return static_cast<PointerScreenPrivate *>(pScreen->devPrivates[miPointerScreenIndex].ptr);
}

// Equal history indexes make the ring empty, so its old entries need no clearing. With pScreen
// null, miPointerAbsoluteCursor and miPointerUpdate return at once until a cursor is displayed or
// the pointer is placed.
void resetState()
{
    miPointer.pScreen = nullptr;
    miPointer.pSpriteScreen = nullptr;
    miPointer.pCursor = nullptr;
    miPointer.pSpriteCursor = nullptr;
    miPointer.limits = BoxRecord{0, 0, 32767, 32767};
    miPointer.confined = FALSE;
    miPointer.x = 0;
    miPointer.y = 0;
    miPointer.devx = 0;
    miPointer.devy = 0;
    miPointer.historyStart = 0;
    miPointer.historyEnd = 0;
    miPointer.generateEvent = FALSE;
}

void record(ScreenRecord *pScreen, int x, int y, uint32_t time)
{
    PointerState &p = miPointer;
    // Adding the size before subtracting keeps the index from going negative when historyEnd is 0.
    int newest = (p.historyEnd + MOTION_HISTORY_SIZE - 1) % MOTION_HISTORY_SIZE;
    MotionHistoryEntry *entry;
    // A move with the same time as the newest entry overwrites it, so two moves within one
    // millisecond leave one entry holding the later position.
    if (p.historyStart == p.historyEnd || p.history[newest].time != time) {
        entry = &p.history[p.historyEnd];
        p.historyEnd = (p.historyEnd + 1) % MOTION_HISTORY_SIZE;
        // Equal indexes mean empty, so a full ring gives up its oldest entry and holds at most
        // MOTION_HISTORY_SIZE - 1.
        if (p.historyEnd == p.historyStart)
            p.historyStart = (p.historyStart + 1) % MOTION_HISTORY_SIZE;
    } else {
        entry = &p.history[newest];
    }
    entry->time = time;
    entry->x = static_cast<int16_t>(x);
    entry->y = static_cast<int16_t>(y);
    entry->pScreen = pScreen;
}

// Moves the pointer without an event: the drawn cursor follows at once
// unless the screen waits for miPointerUpdate.
void place(ScreenRecord *pScreen, int x, int y)
{
    PointerScreenPrivate *priv = screenPriv(pScreen);
    // devx and devy are the position last drawn, x and y the current one. When drawing is put off,
    // or the pointer enters another screen, the pairs differ until miPointerUpdate catches up.
    if (!priv->waitForUpdate && pScreen == miPointer.pSpriteScreen) {
        miPointer.devx = x;
        miPointer.devy = y;
        priv->spriteFuncs->MoveCursor(pScreen, x, y);
    }
    miPointer.x = x;
    miPointer.y = y;
    miPointer.pScreen = pScreen;
}

void move(ScreenRecord *pScreen, int x, int y, uint32_t time)
{
    // Comes before the event is queued, so miPointer already holds the new position when
    // EnqueueEvent runs.
    place(pScreen, x, y);
    xEvent event;
    memset(&event, 0, sizeof event);
    event.u.u.type = MotionNotify;
    event.u.keyButtonPointer.time = time;
    event.u.keyButtonPointer.rootX = static_cast<INT16>(x);
    event.u.keyButtonPointer.rootY = static_cast<INT16>(y);
    screenPriv(pScreen)->screenFuncs->EnqueueEvent(&event);
    record(pScreen, x, y, time);
}

// ---- the screen slots ----

void constrainCursor(ScreenRecord *, BoxRecord *box)
{
    miPointer.limits = *box;
    // A confined pointer is clamped at the edge in miPointerAbsoluteCursor instead of crossing to
    // another screen.
    miPointer.confined = PointerConfinedToScreen();
}

// Passes the box on unchanged: the limits apply to the hot spot, so the cursor image may hang over
// the edge.
void cursorLimits(ScreenRecord *, CursorRecord *, BoxRecord *hotBox, BoxRecord *result)
{
    *result = *hotBox;
}

int displayCursor(ScreenRecord *pScreen, CursorRecord *pCursor)
{
    miPointer.pCursor = pCursor;
    miPointer.pScreen = pScreen;
    // Draws right away, even on a screen set up to wait for updates.
    miPointerUpdate();
    return TRUE;
}

int realizeCursor(ScreenRecord *pScreen, CursorRecord *pCursor)
{
    return screenPriv(pScreen)->spriteFuncs->RealizeCursor(pScreen, pCursor);
}

int unrealizeCursor(ScreenRecord *pScreen, CursorRecord *pCursor)
{
    return screenPriv(pScreen)->spriteFuncs->UnrealizeCursor(pScreen, pCursor);
}

int setCursorPosition(ScreenRecord *pScreen, int x, int y, int generateEvent)
{
    // Must be set before WarpCursor, because miPointerWarpCursor reads it to choose between a move
    // with an event and a silent one. It keeps its value until the next call.
    miPointer.generateEvent = generateEvent;
    screenPriv(pScreen)->screenFuncs->WarpCursor(pScreen, x, y);
    // Without an event the cursor is brought up to date here; with one, a waiting screen is left
    // to a later miPointerUpdate.
    if (!generateEvent)
        miPointerUpdate();
    return TRUE;
}

void pointerNonInterestBox(ScreenRecord *, BoxRecord *) {}

int closeScreen(int index, ScreenRecord *pScreen)
{
    PointerScreenPrivate *priv = screenPriv(pScreen);
    // Clears both references so that later updates do not look up a screen whose private record is
    // gone.
    if (miPointer.pScreen == pScreen)
        miPointer.pScreen = nullptr;
    if (miPointer.pSpriteScreen == pScreen)
        miPointer.pSpriteScreen = nullptr;
    // The saved procedure is put back before priv is freed, and the call below then reaches it
    // through the slot.
    pScreen->CloseScreen = priv->CloseScreen;
    pScreen->devPrivates[miPointerScreenIndex].ptr = nullptr;
    Xfree(priv);
    return pScreen->CloseScreen(index, pScreen);
}

} // namespace

extern "C" {

int miPointerInitialize(ScreenRecord *pScreen, PointerSpriteFuncs *spriteFuncs, PointerScreenFuncs *screenFuncs,
                        int waitForUpdate)
{
    // The index is allocated once per server generation and shared by the screens set up in it; a
    // new generation needs a fresh one.
    if (pointerGeneration != serverGeneration) {
        int index = AllocateScreenPrivateIndex();
        if (index < 0)
            return FALSE;
        miPointerScreenIndex = index;
        pointerGeneration = serverGeneration;
    }
    auto *priv = static_cast<PointerScreenPrivate *>(Xalloc(sizeof(PointerScreenPrivate)));
    if (!priv)
        return FALSE;
    priv->spriteFuncs = spriteFuncs;
    priv->screenFuncs = screenFuncs;
    priv->waitForUpdate = waitForUpdate;
    // Saved before the slot is overwritten, since closeScreen has to restore it. Both failure
    // returns come earlier and leave the screen's slots untouched.
    priv->CloseScreen = pScreen->CloseScreen;
    pScreen->CloseScreen = closeScreen;
    pScreen->devPrivates[miPointerScreenIndex].ptr = priv;

    pScreen->ConstrainCursor = constrainCursor;
    pScreen->CursorLimits = cursorLimits;
    pScreen->DisplayCursor = displayCursor;
    pScreen->RealizeCursor = realizeCursor;
    pScreen->UnrealizeCursor = unrealizeCursor;
    pScreen->SetCursorPosition = setCursorPosition;
    pScreen->RecolorCursor = miRecolorCursor;
    pScreen->PointerNonInterestBox = pointerNonInterestBox;

    resetState();
    return TRUE;
}

void miPointerDeltaCursor(int dx, int dy, unsigned long time)
{
    // Starts from the current position, not the drawn one, so movements add up even while drawing
    // lags behind.
    miPointerAbsoluteCursor(miPointer.x + dx, miPointer.y + dy, time);
}

// Settles the screen first, then clamps to the limits, then moves. On a crossing, CursorOffScreen
// may rewrite x and y, and it is the rewritten values that are clamped.
void miPointerAbsoluteCursor(int x, int y, unsigned long time)
{
    ScreenRecord *pScreen = miPointer.pScreen;
    if (!pScreen)
        return;
    ScreenRecord *newScreen = pScreen;
    if ((x < 0 || x >= pScreen->width || y < 0 || y >= pScreen->height) && !miPointer.confined) {
        // A screen this layer does not serve cannot take the pointer.
        if (screenPriv(pScreen)->screenFuncs->CursorOffScreen(&newScreen, &x, &y) && newScreen != pScreen &&
            screenPriv(newScreen)) {
            screenPriv(pScreen)->screenFuncs->NewEventScreen(newScreen, FALSE);
            miPointer.limits.x2 = newScreen->width;
            miPointer.limits.y2 = newScreen->height;
        } else {
            newScreen = pScreen;
        }
    }
    // A reference, so it sees the limits just changed by a crossing. x2 and y2 are exclusive: with
    // x2 at 1024, an x of 1100 becomes 1023.
    const BoxRecord &box = miPointer.limits;
    if (x < box.x1)
        x = box.x1;
    if (x >= box.x2)
        x = box.x2 - 1;
    if (y < box.y1)
        y = box.y1;
    if (y >= box.y2)
        y = box.y2 - 1;
    // The same coordinates on another screen still count as a move.
    if (x == miPointer.x && y == miPointer.y && newScreen == pScreen)
        return;
    move(newScreen, x, y, static_cast<uint32_t>(time));
}

// Brings the drawn cursor in line with the wanted state, trying a screen change, then a new
// cursor, then a new position. The first two also draw at the current position, so one branch is
// enough, and a repeated call does nothing.
void miPointerUpdate(void)
{
    PointerState &p = miPointer;
    ScreenRecord *pScreen = p.pScreen;
    if (!pScreen)
        return;
    PointerScreenPrivate *priv = screenPriv(pScreen);
    if (pScreen != p.pSpriteScreen) {
        // The old screen is cleared and told of the departure before the new one is entered. It is
        // null for the first cursor shown.
        if (ScreenRecord *old = p.pSpriteScreen) {
            PointerScreenPrivate *oldPriv = screenPriv(old);
            if (p.pCursor)
                oldPriv->spriteFuncs->SetCursor(old, nullptr, 0, 0);
            oldPriv->screenFuncs->CrossScreen(old, FALSE);
        }
        priv->screenFuncs->CrossScreen(pScreen, TRUE);
        priv->spriteFuncs->SetCursor(pScreen, p.pCursor, p.x, p.y);
        p.devx = p.x;
        p.devy = p.y;
        p.pSpriteCursor = p.pCursor;
        p.pSpriteScreen = pScreen;
    } else if (p.pCursor != p.pSpriteCursor) {
        priv->spriteFuncs->SetCursor(pScreen, p.pCursor, p.x, p.y);
        p.devx = p.x;
        p.devy = p.y;
        p.pSpriteCursor = p.pCursor;
    } else if (p.x != p.devx || p.y != p.devy) {
        p.devx = p.x;
        p.devy = p.y;
        priv->spriteFuncs->MoveCursor(pScreen, p.x, p.y);
    }
}

void miPointerWarpCursor(ScreenRecord *pScreen, int x, int y)
{
    // Requests for a screen this layer does not serve are dropped, since place and move use the
    // private record without a test.
    if (!screenPriv(pScreen))
        return;
    // The device layer is told before the position changes, and not at all when the pointer stays
    // on its screen. The coordinates are not clamped to the limits here.
    if (pScreen != miPointer.pScreen)
        screenPriv(pScreen)->screenFuncs->NewEventScreen(pScreen, TRUE);
    if (miPointer.generateEvent)
        move(pScreen, x, y, static_cast<uint32_t>(GetTimeInMillis()));
    else
        place(pScreen, x, y);
}

} // extern "C"
