// The pointer sprite layer: between the device layer's pointer code and a
// screen's cursor drawing. Screen code hands it the procedures that draw the
// cursor (PointerSpriteFuncs) and the device layer's per-screen procedures
// (PointerScreenFuncs, which the input module supplies as
// ddxPointerScreenFuncs); the layer clamps the position, moves the cursor,
// queues MotionNotify and keeps a 256-entry motion history.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <X11/X.h>
#include <X11/Xproto.h>

#include "vantor/input.h"
#include "vantor/region.h"

extern "C" {

struct ScreenRecord;
struct CursorRecord;
struct DeviceRecord;

struct PointerSpriteFuncs {
    int (*RealizeCursor)(ScreenRecord *pScreen, CursorRecord *pCursor);
    int (*UnrealizeCursor)(ScreenRecord *pScreen, CursorRecord *pCursor);
    // A null cursor hides the shown one; (x, y) is the hot spot.
    void (*SetCursor)(ScreenRecord *pScreen, CursorRecord *pCursor, int x, int y);
    void (*MoveCursor)(ScreenRecord *pScreen, int x, int y);
};

struct PointerScreenFuncs {
    // The position lies outside *ppScreen: may move it to another screen.
    int (*CursorOffScreen)(ScreenRecord **ppScreen, int *x, int *y);
    void (*CrossScreen)(ScreenRecord *pScreen, int entering);
    // The core asked for the pointer at (x, y); calls miPointerWarpCursor.
    void (*WarpCursor)(ScreenRecord *pScreen, int x, int y);
    // A MotionNotify with type, time, root x and root y filled in.
    void (*EnqueueEvent)(xEvent *event);
    void (*NewEventScreen)(ScreenRecord *pScreen, int fromCore);
};

// At miPointerScreenIndex of each screen; the field order is an interface
// (the frame-buffer base module sets waitForUpdate itself).
struct PointerScreenPrivate {
    PointerSpriteFuncs *spriteFuncs;
    PointerScreenFuncs *screenFuncs;
    int (*CloseScreen)(int index, ScreenRecord *pScreen);
    int32_t waitForUpdate;      // only miPointerUpdate moves the drawn cursor
};

static_assert(offsetof(PointerScreenPrivate, CloseScreen) == 8);
static_assert(offsetof(PointerScreenPrivate, waitForUpdate) == 12);
static_assert(sizeof(PointerScreenPrivate) == 16);

// The first 8 bytes are the protocol's time-coordinate record.
struct MotionHistoryEntry {
    uint32_t time;
    int16_t x;
    int16_t y;
    ScreenRecord *pScreen;
};

static_assert(offsetof(MotionHistoryEntry, x) == 4);
static_assert(offsetof(MotionHistoryEntry, pScreen) == 8);
static_assert(sizeof(MotionHistoryEntry) == 12);

enum { MOTION_HISTORY_SIZE = 256 };

struct PointerState {
    ScreenRecord *pScreen;        // current screen
    ScreenRecord *pSpriteScreen;  // where the cursor is drawn
    CursorRecord *pCursor;        // current cursor
    CursorRecord *pSpriteCursor;  // the cursor drawn
    BoxRecord limits;             // x2 and y2 exclusive
    int32_t confined;
    int32_t x, y;                 // the pointer
    int32_t devx, devy;           // where the cursor is drawn
    MotionHistoryEntry history[MOTION_HISTORY_SIZE];
    int32_t historyStart;         // start == end: empty (at most 255 entries)
    int32_t historyEnd;
    int32_t generateEvent;        // from the last SetCursorPosition
};

extern int miPointerScreenIndex;
extern PointerState miPointer;

int miPointerInitialize(ScreenRecord *pScreen, PointerSpriteFuncs *spriteFuncs, PointerScreenFuncs *screenFuncs,
                        int waitForUpdate);
void miPointerDeltaCursor(int dx, int dy, unsigned long time);
void miPointerAbsoluteCursor(int x, int y, unsigned long time);
void miPointerUpdate(void);
void miPointerWarpCursor(ScreenRecord *pScreen, int x, int y);
void miPointerGetPosition(int *x, int *y);
int miPointerGetMotionBufferSize(void);
// Copies 8-byte time-coordinates of the entries in [start, stop) into
// buffer, which holds miPointerGetMotionBufferSize() of them.
int miPointerGetMotionEvents(DeviceRecord *device, void *buffer, uint32_t start, uint32_t stop,
                             ScreenRecord *pScreen);

} // extern "C"
