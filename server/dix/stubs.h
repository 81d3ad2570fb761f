// Procedures of protocol-core layers not built yet that the built layers
// call. Each is defined in stubs.cpp and reports itself when reached.
#pragma once

#include <stdint.h>

#include <X11/X.h>

#include "vantor/client.h"
#include <X11/Xproto.h>

// Devices, grabs, focus and the sprite, which callers of the stubs once
// reached here.
#include "dix/input.h"
// The same for GCs and selections.
#include "dix/selection.h"
#include "vantor/gc.h"

extern "C" {

struct ColormapRecord;
struct GrabRecord;
struct WindowRecord;

// Delete procedure of the cursor resource type.
int FreeCursor(void *value, XID id);


struct CursorRecord;
struct ScreenRecord;

// Raises a cursor's reference count.
void dixReferenceCursor(CursorRecord *cursor);


// The root cursor from glyph glyph of the cursor font; null on failure.
CursorRecord *CreateRootCursor(char *fontName, unsigned int glyph);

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

// The SECURITY extension's answer for a property request: 0 allow, 1
// ignore, 2 refuse (accessMode: Security*Access bits).
int SecurityCheckPropertyAccess(ClientPtr client, WindowRecord *win, Atom property, uint32_t accessMode);

struct DrawableHeader;
struct RegionRecord;
// The SECURITY extension's censoring of one GetImage strip of an untrusted
// client: blanks what lies outside visible (drawable coordinates).
void SecurityCensorImage(ClientPtr client, RegionRecord *visible, long bytesPerLine, DrawableHeader *pDraw, int x,
                         int y, int width, int height, int format, char *image);

} // extern "C"
