// The window record and its optional record. Windows form a tree per
// screen; the window layer of the modules keeps the clip regions, the
// protocol core the tree, the attributes and the state bits.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <X11/X.h>
#include <X11/Xproto.h>

#include "vantor/drawable.h"
#include "vantor/devprivate.h"
#include "vantor/region.h"

extern "C" {

struct PixmapRecord;
struct CursorRecord;
struct ClientRecord;
struct ScreenRecord;
struct GrabRecord;

// Background states.
enum { BackgroundStateNone = 0, BackgroundStateParentRelative = 1, BackgroundStatePixel = 2, BackgroundStatePixmap = 3 };

// A pixel value or a pixmap, by the window's background state or its
// borderIsPixel bit.
union PixUnion {
    PixmapRecord *pixmap;
    unsigned long pixel;
};

// The rarely set attributes. A window without this record has the values
// of its nearest ancestor that has one (root windows always have one).
struct WindowOptionalRecord {
    uint32_t visual;
    CursorRecord *cursor;           // reference-counted; none when cursorIsNone is set
    XID colormap;
    uint32_t dontPropagateMask;     // default: DontPropagateMasks[dontPropagate]
    uint32_t otherEventMasks;       // union of the other clients' selections
    void *otherClients;             // the other clients' selections
    void *passiveGrabs;
    void *userProps;                // the property list
    uint32_t backingBitPlanes;      // default all ones
    uint32_t backingPixel;
    RegionRecord *boundingShape;    // null: the window's rectangle
    RegionRecord *clipShape;
    void *inputMasks;               // the X Input extension's per-window masks
};

static_assert(sizeof(WindowOptionalRecord) == 52);

struct WindowRecord {
    DrawableHeader drawable;
    WindowRecord *parent;           // null for a root window
    WindowRecord *nextSib;          // the next lower sibling in stacking order
    WindowRecord *prevSib;          // the next higher
    WindowRecord *firstChild;       // top-most
    WindowRecord *lastChild;        // bottom-most
    RegionRecord clipList;          // visible interior
    RegionRecord borderClip;        // visible window with border, not clipped by children
    void *valdata;                  // owned by the window layer during validation
    RegionRecord winSize;           // interior clipped by the ancestors and the bounding shape
    RegionRecord borderSize;        // the same with the border
    xPoint origin;                  // interior relative to the parent's interior
    uint16_t borderWidth;
    uint16_t deliverableEvents;     // events that may propagate from here
    uint32_t eventMask;             // the owner client's selection
    PixUnion background;
    PixUnion border;
    void *backStorage;              // the backing-store layer's; null when none
    WindowOptionalRecord *optional;
    uint32_t backgroundState : 2;   // BackgroundState*
    uint32_t borderIsPixel : 1;
    uint32_t cursorIsNone : 1;
    uint32_t backingStore : 2;      // NotUseful 0, WhenMapped 1, Always 2
    uint32_t saveUnder : 1;
    uint32_t DIXsaveUnder : 1;      // save-under done by the protocol core
    uint32_t bitGravity : 4;
    uint32_t winGravity : 4;
    uint32_t overrideRedirect : 1;
    uint32_t visibility : 2;        // Unobscured 0 .. NotViewable 3
    uint32_t mapped : 1;
    uint32_t realized : 1;          // the window and all its ancestors are mapped
    uint32_t viewable : 1;          // realized and InputOutput
    uint32_t dontPropagate : 3;     // index into DontPropagateMasks
    uint32_t forcedBS : 1;          // backing store forced by the server
    DevUnion *devPrivates;
};

static_assert(offsetof(WindowRecord, drawable) == 0);
static_assert(offsetof(WindowRecord, parent) == 24);
static_assert(offsetof(WindowRecord, firstChild) == 36);
static_assert(offsetof(WindowRecord, clipList) == 44);
static_assert(offsetof(WindowRecord, borderClip) == 56);
static_assert(offsetof(WindowRecord, valdata) == 68);
static_assert(offsetof(WindowRecord, winSize) == 72);
static_assert(offsetof(WindowRecord, borderSize) == 84);
static_assert(offsetof(WindowRecord, origin) == 96);
static_assert(offsetof(WindowRecord, borderWidth) == 100);
static_assert(offsetof(WindowRecord, eventMask) == 104);
static_assert(offsetof(WindowRecord, background) == 108);
static_assert(offsetof(WindowRecord, border) == 112);
static_assert(offsetof(WindowRecord, backStorage) == 116);
static_assert(offsetof(WindowRecord, optional) == 120);
static_assert(offsetof(WindowRecord, devPrivates) == 128);
static_assert(sizeof(WindowRecord) == 132);

// The visibility state of a window that is not viewable (X.h has the others).
enum { VisibilityNotViewable = 3 };

// Validation kinds the window layer is told of.
enum { VTOther = 0, VTStack = 1, VTMove = 2, VTUnmap = 3, VTMap = 4 };
// What PaintWindowBackground and PaintWindowBorder paint.
enum { PW_BACKGROUND = 0, PW_BORDER = 1 };
// Results of a TraverseTree visitor.
enum { WT_STOPWALKING = 0, WT_WALKCHILDREN = 1, WT_DONTWALKCHILDREN = 2, WT_NOMATCH = 3 };
// The screen's save-under support value meaning the protocol core does the
// save-under bookkeeping.
enum { SAVE_UNDER_DIX = 0x40 };

// The validation data of a window that is being unmapped: the window layer
// sees it in place of its own record.
#define UnmapValData (reinterpret_cast<void *>(static_cast<uintptr_t>(1)))

// How a screen is saved: blanked by the device, not saved, covered by the
// tiled or the black saver window.
enum { SCREEN_ISNT_SAVED = 1, SCREEN_IS_TILED = 2, SCREEN_IS_BLACK = 3, SCREEN_IS_BLANKED = 0 };

// Per screen: the saver window, its resource ID, an external saver and
// the way the screen is saved (SCREEN_IS*).
struct ScreenSaverStuffRecord {
    WindowRecord *pWindow;
    XID wid;
    int (*ExternalScreenSaver)(ScreenRecord *pScreen, int state, int force);
    uint8_t blanked;
};
static_assert(offsetof(ScreenSaverStuffRecord, wid) == 4);
static_assert(offsetof(ScreenSaverStuffRecord, blanked) == 12);
static_assert(sizeof(ScreenSaverStuffRecord) == 16);
extern ScreenSaverStuffRecord savedScreenInfo[16];
// Change of the number of viewable save-under windows, read by the window layer.
extern int deltaSaveUndersViewable;
extern int numSaveUndersViewable;

// The window operations of the protocol core that the window layer of the
// modules calls.
int TraverseTree(WindowRecord *pWin, int (*func)(WindowRecord *pWin, void *data), void *data);
int WalkTree(ScreenRecord *pScreen, int (*func)(WindowRecord *pWin, void *data), void *data);
// The nearest proper ancestor that has an optional record.
WindowRecord *FindWindowWithOptional(WindowRecord *pWin);
RegionRecord *NotClippedByChildren(WindowRecord *pWin);
void SetWinSize(WindowRecord *pWin);
void SetBorderSize(WindowRecord *pWin);
void ResizeChildrenWinSize(WindowRecord *pWin, int dx, int dy, int dw, int dh);
void GravityTranslate(int x, int y, int oldx, int oldy, int dw, int dh, unsigned int gravity, int *destx,
                      int *desty);
WindowRecord *MoveWindowInStack(WindowRecord *pWin, WindowRecord *pNextSib);
void SendVisibilityNotify(WindowRecord *pWin);
int UnmapWindow(WindowRecord *pWin, int fromConfigure);
int MapWindow(WindowRecord *pWin, ClientRecord *client);
void WindowsRestructured(void);
int DeliverEvents(WindowRecord *pWin, xEvent *events, int count, WindowRecord *otherParent);
int TryClientEvents(ClientRecord *client, xEvent *events, int count, uint32_t mask, uint32_t filter,
                    struct GrabRecord *grab);

} // extern "C"

// The visual of a window: its own optional record's or its nearest ancestor's.
inline uint32_t wVisual(WindowRecord *pWin)
{
    return pWin->optional ? pWin->optional->visual : FindWindowWithOptional(pWin)->optional->visual;
}
// The event masks of the clients other than the owner.
inline uint32_t wOtherEventMasks(const WindowRecord *pWin)
{
    return pWin->optional ? pWin->optional->otherEventMasks : 0;
}
