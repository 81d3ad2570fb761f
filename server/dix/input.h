// The protocol core's input state machine: devices, the queue of frozen
// events, grabs, the keyboard focus, crossing events and the sprite.
#pragma once

#include <stdint.h>

#include <X11/X.h>
#include <X11/Xproto.h>

#include "dix/client.h"
#include "vantor/input.h"
#include "vantor/region.h"
#include "vantor/window.h"

extern "C" {

// Where the pointer is: logically (as events say) and physically.
struct SpritePosition {
    ScreenRecord *pScreen;
    int x;
    int y;
};

struct SpriteState {
    CursorRecord *current;
    BoxRecord hotLimits;        // the confining window's border extents
    int confined;               // may not leave its screen
    RegionRecord *hotShape;     // confining window's border region when shaped
    BoxRecord physLimits;       // from the screen's CursorLimits
    WindowRecord *win;          // the window under the sprite
    SpritePosition hot;         // logical
    SpritePosition hotPhys;     // physical
};

extern SpriteState dixSprite;
// Root of the sprite's screen down to the window under it.
extern WindowRecord **spriteTrace;
extern int spriteTraceSize;
extern int spriteTraceGood;

// Replay state of the frozen-event queue.
struct SyncEventsState {
    DeviceRecord *replayDev;
    WindowRecord *replayWin;
    int playingEvents;
    TimeStamp time;             // of the event being replayed
};
extern SyncEventsState syncEvents;

// Devices.
// Runs the device layer's input processing.
void ProcessInputEvents(void);
// Tells every running client of a mapping change (request: MappingModifier,
// MappingKeyboard or MappingPointer).
void SendMappingNotify(int request, unsigned int firstKeyCode, unsigned int count, ClientPtr client);
// The pointer's motion-hint word (its valuator class's, or a spare one).
WindowRecord **dixMotionHintSlot(void);

// Event queue and freezing.
void ComputeFreezes(void);
void AllowSome(ClientPtr client, TimeStamp time, DeviceRecord *thisDev, int newState);
int ProcAllowEvents(ClientPtr client);
void CheckGrabForSyncs(DeviceRecord *thisDev, int thisMode, int otherMode);
void NoticeEventTime(xEvent *event);
// The input part of InitEvents.
void dixInitInputState(void);
// A grabbed device in a freeze-next state froze on this delivered event.
void dixFreezeOnDelivery(DeviceRecord *thisDev, xEvent *events, int count);
// Saves a copy of the events as the device's freezing event.
void dixSaveFrozenEvent(DeviceRecord *dev, const xEvent *events, int count);

// Grabs.
GrabRecord *CreateGrab(int client, DeviceRecord *device, WindowRecord *window, uint32_t eventMask, int ownerEvents,
                       int keyboardMode, int pointerMode, DeviceRecord *modDevice, unsigned int modifiers, int type,
                       unsigned int keybut, WindowRecord *confineTo, CursorRecord *cursor);
int AddPassiveGrabToList(GrabRecord *grab);
int DeletePassiveGrabFromList(GrabRecord *pattern);
int DeletePassiveGrab(void *value, XID id);
int GrabMatchesSecond(const GrabRecord *a, const GrabRecord *b);
void ActivatePointerGrab(DeviceRecord *mouse, GrabRecord *grab, TimeStamp time, int autoGrab);
void DeactivatePointerGrab(DeviceRecord *mouse);
void ActivateKeyboardGrab(DeviceRecord *keybd, GrabRecord *grab, TimeStamp time, int passive);
void DeactivateKeyboardGrab(DeviceRecord *keybd);
int GrabDevice(ClientPtr client, DeviceRecord *dev, unsigned int thisMode, unsigned int otherMode, XID grabWindow,
               unsigned int ownerEvents, uint32_t ctime, uint32_t mask, uint8_t *status);
int CheckDeviceGrabs(DeviceRecord *device, xEvent *event, int checkFirst, int count);
int TryPassiveGrabsOnWindow(WindowRecord *pWin, DeviceRecord *device, xEvent *event, int count);
void DeliverGrabbedEvent(xEvent *event, DeviceRecord *thisDev, int deactivateGrab, int count);
void ReleaseActiveGrabs(ClientPtr client);
// The resource ID of the client a grab belongs to.
XID dixGrabResource(const GrabRecord *grab);
// Activates the automatic pointer grab after a delivered ButtonPress.
void ActivateAutomaticPointerGrab(ClientPtr client, WindowRecord *win, uint32_t mask, int ownerEvents);
// TRUE while the core pointer is actively grabbed, with the grabbing
// client, the grab's event mask and its owner-events flag.
int dixPointerGrabInfo(ClientPtr *client, uint32_t *mask, int *ownerEvents);
int dixPointerGrabbed(void);
int ProcGrabPointer(ClientPtr client);
int ProcUngrabPointer(ClientPtr client);
int ProcChangeActivePointerGrab(ClientPtr client);
int ProcGrabKeyboard(ClientPtr client);
int ProcUngrabKeyboard(ClientPtr client);
int ProcGrabButton(ClientPtr client);
int ProcUngrabButton(ClientPtr client);
int ProcGrabKey(ClientPtr client);
int ProcUngrabKey(ClientPtr client);

// Focus, crossing events and the sprite.
void dixInitSprite(void);
void DefineInitialRootWindow(WindowRecord *win);
int CheckPointerMotion(xEvent *event);
void NewCurrentScreen(ScreenRecord *pScreen, int x, int y);
void CheckCursorConfinement(WindowRecord *pWin);
void WindowHasNewCursor(WindowRecord *pWin);
void ConfineCursorToWindow(WindowRecord *pWin, int generateEvents, int confineToScreen);
// Moves the logical sprite to a queued motion (qe's screen and position,
// clamped to the grab's confine window) or clamps it to pWin.
void CheckVirtualMotion(ScreenRecord **qeScreen, xEvent *qeEvent, WindowRecord *pWin);
void PostNewCursor(void);
// The window under (x, y) on the sprite's screen; rebuilds the trace.
WindowRecord *XYToWindow(int x, int y);
void DoEnterLeaveEvents(WindowRecord *fromWin, WindowRecord *toWin, int mode);
void DoFocusEvents(DeviceRecord *dev, WindowRecord *fromWin, WindowRecord *toWin, int mode);
int SetInputFocus(ClientPtr client, DeviceRecord *dev, XID focusID, unsigned int revertTo, uint32_t ctime,
                  int followOK);
void DeliverFocusedEvent(DeviceRecord *keybd, xEvent *event, WindowRecord *window, int count);
void DeleteWindowFromAnyEvents(WindowRecord *pWin, int freeResources);
// Completes a device event for pWin (root, event, same-screen, position);
// with calcChild the child comes from the sprite trace.
void FixUpEventFromWindow(xEvent *event, WindowRecord *pWin, XID child, int calcChild);
void GetSpritePosition(int *x, int *y);
WindowRecord *GetSpriteWindow(void);
CursorRecord *GetSpriteCursor(void);
WindowRecord *GetCurrentRootWindow(void);
int PointerConfinedToScreen(void);
// TRUE when a is a strict ancestor of b.
int IsParent(WindowRecord *a, WindowRecord *b);
// The core keyboard's focus window, or NoneWin or PointerRootWin.
WindowRecord *dixKeyboardFocusWindow(void);
// TRUE when the security policy lets the client use the device.
int dixDeviceAccessAllowed(ClientPtr client, DeviceRecord *dev, int fromRequest);
int ProcSetInputFocus(ClientPtr client);
int ProcGetInputFocus(ClientPtr client);
int ProcWarpPointer(ClientPtr client);
int ProcQueryPointer(ClientPtr client);

// Layers not built yet (stubs): the keyboard's security check, the input
// extension's focus events and window clean-up, the cursor hot spot test.
int SecurityCheckDeviceAccess(ClientPtr client, DeviceRecord *dev, int fromRequest);
void SendDeviceFocusEvents(DeviceRecord *dev, int type, int mode, int detail, WindowRecord *pWin);
void DeleteWindowFromAnyDeviceEvents(WindowRecord *pWin, int freeResources);
int dixCursorHotSpotDiffers(CursorRecord *a, CursorRecord *b);

} // extern "C"
