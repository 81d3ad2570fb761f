// Procedures of protocol-core layers not built yet that the built layers
// call. Each is defined in stubs.cpp and reports itself when reached.
#pragma once

#include <stdint.h>

#include <X11/X.h>

#include "vantor/client.h"
#include <X11/Xproto.h>

extern "C" {

struct ColormapRecord;
struct GrabRecord;
struct WindowRecord;

// Delete procedures of the predefined resource types.
int DeleteWindow(void *value, XID id);
int FreeGC(void *value, XID id);
int CloseFont(void *value, XID id);
int FreeCursor(void *value, XID id);
int FreeColormap(void *value, XID id);
int FreeClientPixels(void *value, XID id);
int DeletePassiveGrab(void *value, XID id);

// Reparents or maps the windows of a closing client's save set.
void HandleSaveSet(ClientPtr client);
// Enlarges a colormap's private array to count words; FALSE when memory fails.
int dixGrowColormapPrivates(ColormapRecord *pmap, int count);
// Processes pending device input.
void ProcessInputEvents(void);
// Drops the client from every selection it owns.
void DeleteClientFromAnySelections(ClientPtr client);
// Releases the client's active pointer and keyboard grabs.
void ReleaseActiveGrabs(ClientPtr client);
// Drops the client's font requests in progress.
void DeleteClientFontStuff(ClientPtr client);
// Set by -terminate: the server ends instead of resetting.
extern int terminateAtReset;
// Empties the selection table.
void InitSelections(void);
// The size of a bare GC record, where a screen's GC private total starts.
uint32_t dixBareGCSize(void);
// The resource ID of the client a grab belongs to.
XID dixGrabResource(const GrabRecord *grab);
// Activates the automatic pointer grab after a delivered ButtonPress.
void ActivateAutomaticPointerGrab(ClientPtr client, WindowRecord *win, uint32_t mask, int ownerEvents);
// TRUE while the core pointer is actively grabbed, with the grabbing
// client, the grab's event mask and its owner-events flag.
int dixPointerGrabInfo(ClientPtr *client, uint32_t *mask, int *ownerEvents);
// TRUE while the core pointer is actively grabbed.
int dixPointerGrabbed(void);
// Gives the window its own optional record; FALSE when memory fails.
int MakeWindowOptional(WindowRecord *win);
// Frees the window's optional record when it holds only inherited values.
void CheckWindowOptionalNeed(WindowRecord *win);

struct CursorRecord;
struct ScreenRecord;

// The root window of a screen and its mapping; the window first under the
// pointer.
int CreateRootWindow(ScreenRecord *pScreen);
void InitRootWindow(WindowRecord *win);
void DefineInitialRootWindow(WindowRecord *win);
// Drops the window from every event selection, grab and focus; with
// freeResources also frees the selections' resources.
void DeleteWindowFromAnyEvents(WindowRecord *win, int freeResources);

// Scratch GCs per depth and the default stipple of a screen; FALSE when
// they cannot be made.
int CreateGCperDepth(int screenNum);
void FreeGCperDepth(int screenNum);
int CreateDefaultStipple(int screenNum);
void FreeDefaultStipple(int screenNum);

// Fonts: the font library's glyph-caching mode back to its default, the
// font private index, start-up, the default path (an X status), the
// default text font (FALSE when it cannot be opened) and the end of a
// generation.
void ResetGlyphCachingMode(void);
void ResetFontPrivateIndex(void);
void InitFonts(void);
int SetDefaultFontPath(char *path);
int SetDefaultFont(char *name);
void FreeFonts(void);
// The root cursor from glyph glyph of the cursor font; null on failure.
CursorRecord *CreateRootCursor(char *fontName, unsigned int glyph);

// Input devices: start-up of the core devices (an X status), close-down,
// the core pointer's motion buffer size and the keyboard's key codes.
int InitAndStartDevices(void);
void CloseDownDevices(void);
int NumMotionEvents(void);
void QueryMinMaxKeyCodes(int *minCode, int *maxCode);

// The sprite: the window under it, the root of its screen, its position.
WindowRecord *GetSpriteWindow(void);
WindowRecord *GetCurrentRootWindow(void);
void GetSpritePosition(int *x, int *y);
// The core keyboard's focus window, or NoneWin or PointerRootWin.
#define NoneWin (static_cast<WindowRecord *>(nullptr))
#define PointerRootWin (reinterpret_cast<WindowRecord *>(1))
WindowRecord *dixKeyboardFocusWindow(void);

// The input extension's hint test for its device motion event (non-zero:
// already hinted, count it delivered) and its hint and automatic-grab
// update after a delivery; its event types (0 until it starts).
int CheckDeviceMotionHint(xEvent *event, uint32_t mask);
void UpdateDeviceHintAndGrab(WindowRecord *win, int type, xEvent *events, GrabRecord *grab, ClientPtr client,
                             uint32_t mask);
extern int DeviceMotionNotify;
extern int DeviceButtonPress;

// The built-in extensions, initialised by InitExtensions in this order.
void ShmExtensionInit(void);
void BigReqExtensionInit(void);
void XkbExtensionInit(void);
void LbxExtensionInit(void);
void SecurityExtensionInit(void);
void IExtensionInit(void);
void DPMSExtensionInit(void);
void SundryExtensionInit(void);
void SmtExtensionInit(void);
// Gives the untrusted clients' vectors the extension's procedures at its
// major opcode (secure) or ProcBadRequest.
void SecurityDeclareExtension(int majorOpcode, int secure);

} // extern "C"
