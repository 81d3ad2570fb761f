// Byte swapping for clients of the other byte order: the request vector
// entries, reply and event writers, list writers and the connection set-up.
// The server itself works least significant byte first.
#pragma once

#include <stdint.h>

#include <X11/X.h>
#include <X11/Xproto.h>

#include "dix/client.h"
#include "vantor/os.h"
#include "vantor/xdefs.h"

extern "C" {

// ---- Request vectors ----

typedef int (*RequestProc)(ClientPtr client);
// Writes a reply of size bytes swapped; the fixed part is swapped in place.
typedef void (*ReplySwapProc)(ClientPtr client, int size, void *reply);
// Writes the swapped form of the 32-byte source event into the destination.
typedef void (*EventSwapProc)(xEvent *from, xEvent *to);

extern RequestProc ProcVector[256];
extern RequestProc SwappedProcVector[256];
extern ReplySwapProc ReplySwapVector[256];
extern EventSwapProc EventSwapVector[128];

// Fills every empty opcode with ProcBadRequest / NotImplemented and the
// extension event types 35 to 127 with NotImplemented.
void InitProcVectors(void);
// The handler of every major opcode that no request or extension claims.
int ProcBadRequest(ClientPtr client);
int ProcNoOperation(ClientPtr client);
// The vector entries that stand for NotImplemented (vantor/os.h), which
// stops the server: a reply or event went out with no swap procedure.
void NotImplementedReply(ClientPtr client, int size, void *reply);
void NotImplementedEvent(xEvent *from, xEvent *to);

// ---- In-place swaps ----

void SwapLongs(uint32_t *list, unsigned long count);
void SwapShorts(uint16_t *list, unsigned long count);
void SwapTimecoord(xTimecoord *coord);
void SwapRGB(xrgb *rgb);
void SwapColorItem(xColorItem *item);
void SwapCharMetrics(xCharInfo *metrics);
void SwapFontHeader(xQueryFontReply *reply);
// A QueryFont (withMetrics) or ListFontsWithInfo reply, counts read first.
void SwapFontReply(xQueryFontReply *reply, int withMetrics);

// ---- List writers (installed in replySwapProc) ----

void Swap32Write(ClientPtr client, int size, void *data);
void CopySwap32Write(ClientPtr client, int size, void *data);
void CopySwap16Write(ClientPtr client, int size, void *data);
void SwapTimeCoordWrite(ClientPtr client, int size, void *data);
void SQColorsExtend(ClientPtr client, int size, void *data);
void SLHostsExtend(ClientPtr client, int size, void *data);

// ---- Connection set-up ----

void SwapConnClientPrefix(xConnClientPrefix *prefix);
void SwapConnSetupPrefix(const xConnSetupPrefix *from, xConnSetupPrefix *to);
void WriteSConnSetupPrefix(ClientPtr client, xConnSetupPrefix *prefix);
void SwapConnSetup(const xConnSetup *from, xConnSetup *to);
void SwapWinRoot(const xWindowRoot *from, xWindowRoot *to);
void SwapVisual(const xVisualType *from, xVisualType *to);
// Swaps the whole connection block of size bytes; screens, depths and
// visuals are counted from the server's screen records. FALSE when the
// block is shorter than those records say.
int SwapConnSetupInfo(const char *from, char *to, int size);
void WriteSConnectionInfo(ClientPtr client, unsigned long size, char *info);

// ---- Replies ----

void SGenericReply(ClientPtr client, int size, void *reply);
void SGetWindowAttributesReply(ClientPtr client, int size, void *reply);
void SGetGeometryReply(ClientPtr client, int size, void *reply);
void SQueryTreeReply(ClientPtr client, int size, void *reply);
void SInternAtomReply(ClientPtr client, int size, void *reply);
void SGetAtomNameReply(ClientPtr client, int size, void *reply);
void SGetPropertyReply(ClientPtr client, int size, void *reply);
void SListPropertiesReply(ClientPtr client, int size, void *reply);
void SGetSelectionOwnerReply(ClientPtr client, int size, void *reply);
void SQueryPointerReply(ClientPtr client, int size, void *reply);
void SGetMotionEventsReply(ClientPtr client, int size, void *reply);
void STranslateCoordsReply(ClientPtr client, int size, void *reply);
void SGetInputFocusReply(ClientPtr client, int size, void *reply);
void SQueryKeymapReply(ClientPtr client, int size, void *reply);
void SQueryFontReply(ClientPtr client, int size, void *reply);
void SQueryTextExtentsReply(ClientPtr client, int size, void *reply);
void SListFontsReply(ClientPtr client, int size, void *reply);
void SListFontsWithInfoReply(ClientPtr client, int size, void *reply);
void SGetFontPathReply(ClientPtr client, int size, void *reply);
void SGetImageReply(ClientPtr client, int size, void *reply);
void SListInstalledColormapsReply(ClientPtr client, int size, void *reply);
void SAllocColorReply(ClientPtr client, int size, void *reply);
void SAllocNamedColorReply(ClientPtr client, int size, void *reply);
void SAllocColorCellsReply(ClientPtr client, int size, void *reply);
void SAllocColorPlanesReply(ClientPtr client, int size, void *reply);
void SQueryColorsReply(ClientPtr client, int size, void *reply);
void SLookupColorReply(ClientPtr client, int size, void *reply);
void SQueryBestSizeReply(ClientPtr client, int size, void *reply);
void SListExtensionsReply(ClientPtr client, int size, void *reply);
void SGetKeyboardMappingReply(ClientPtr client, int size, void *reply);
void SGetKeyboardControlReply(ClientPtr client, int size, void *reply);
void SGetPointerControlReply(ClientPtr client, int size, void *reply);
void SGetScreenSaverReply(ClientPtr client, int size, void *reply);
void SListHostsReply(ClientPtr client, int size, void *reply);
void SGetPointerMappingReply(ClientPtr client, int size, void *reply);
void SGetModifierMappingReply(ClientPtr client, int size, void *reply);

// ---- Events ----

void SErrorEvent(xError *from, xError *to);
void SKeyButtonPtrEvent(xEvent *from, xEvent *to);
void SEnterLeaveEvent(xEvent *from, xEvent *to);
void SFocusEvent(xEvent *from, xEvent *to);
void SKeymapNotifyEvent(xEvent *from, xEvent *to);
void SExposeEvent(xEvent *from, xEvent *to);
void SGraphicsExposureEvent(xEvent *from, xEvent *to);
void SNoExposureEvent(xEvent *from, xEvent *to);
void SVisibilityEvent(xEvent *from, xEvent *to);
void SCreateNotifyEvent(xEvent *from, xEvent *to);
void SDestroyNotifyEvent(xEvent *from, xEvent *to);
void SUnmapNotifyEvent(xEvent *from, xEvent *to);
void SMapNotifyEvent(xEvent *from, xEvent *to);
void SMapRequestEvent(xEvent *from, xEvent *to);
void SReparentEvent(xEvent *from, xEvent *to);
void SConfigureNotifyEvent(xEvent *from, xEvent *to);
void SConfigureRequestEvent(xEvent *from, xEvent *to);
void SGravityEvent(xEvent *from, xEvent *to);
void SResizeRequestEvent(xEvent *from, xEvent *to);
void SCirculateEvent(xEvent *from, xEvent *to);
void SPropertyEvent(xEvent *from, xEvent *to);
void SSelectionClearEvent(xEvent *from, xEvent *to);
void SSelectionRequestEvent(xEvent *from, xEvent *to);
void SSelectionNotifyEvent(xEvent *from, xEvent *to);
void SColormapEvent(xEvent *from, xEvent *to);
void SClientMessageEvent(xEvent *from, xEvent *to);
void SMappingEvent(xEvent *from, xEvent *to);

// ---- Requests ----

#define VANTOR_SPROC(name) int SProc##name(ClientPtr client);
VANTOR_SPROC(SimpleReq) VANTOR_SPROC(ResourceReq) VANTOR_SPROC(NoOperation) VANTOR_SPROC(SendEvent)
VANTOR_SPROC(CreateWindow) VANTOR_SPROC(ChangeWindowAttributes) VANTOR_SPROC(ReparentWindow)
VANTOR_SPROC(ConfigureWindow) VANTOR_SPROC(InternAtom) VANTOR_SPROC(ChangeProperty)
VANTOR_SPROC(DeleteProperty) VANTOR_SPROC(GetProperty) VANTOR_SPROC(SetSelectionOwner)
VANTOR_SPROC(ConvertSelection) VANTOR_SPROC(GrabPointer) VANTOR_SPROC(GrabButton)
VANTOR_SPROC(UngrabButton) VANTOR_SPROC(ChangeActivePointerGrab) VANTOR_SPROC(GrabKeyboard)
VANTOR_SPROC(GrabKey) VANTOR_SPROC(UngrabKey) VANTOR_SPROC(GetMotionEvents)
VANTOR_SPROC(TranslateCoords) VANTOR_SPROC(WarpPointer) VANTOR_SPROC(SetInputFocus)
VANTOR_SPROC(OpenFont) VANTOR_SPROC(ListFonts) VANTOR_SPROC(ListFontsWithInfo) VANTOR_SPROC(SetFontPath)
VANTOR_SPROC(CreatePixmap) VANTOR_SPROC(CreateGC) VANTOR_SPROC(ChangeGC) VANTOR_SPROC(CopyGC)
VANTOR_SPROC(SetDashes) VANTOR_SPROC(SetClipRectangles) VANTOR_SPROC(ClearToBackground)
VANTOR_SPROC(CopyArea) VANTOR_SPROC(CopyPlane) VANTOR_SPROC(Poly) VANTOR_SPROC(FillPoly)
VANTOR_SPROC(PutImage) VANTOR_SPROC(GetImage) VANTOR_SPROC(PolyText) VANTOR_SPROC(ImageText)
VANTOR_SPROC(CreateColormap) VANTOR_SPROC(CopyColormapAndFree) VANTOR_SPROC(AllocColor)
VANTOR_SPROC(AllocNamedColor) VANTOR_SPROC(AllocColorCells) VANTOR_SPROC(AllocColorPlanes)
VANTOR_SPROC(FreeColors) VANTOR_SPROC(StoreColors) VANTOR_SPROC(StoreNamedColor)
VANTOR_SPROC(QueryColors) VANTOR_SPROC(LookupColor) VANTOR_SPROC(CreateCursor)
VANTOR_SPROC(CreateGlyphCursor) VANTOR_SPROC(RecolorCursor) VANTOR_SPROC(QueryBestSize)
VANTOR_SPROC(QueryExtension) VANTOR_SPROC(ChangeKeyboardMapping) VANTOR_SPROC(ChangeKeyboardControl)
VANTOR_SPROC(ChangePointerControl) VANTOR_SPROC(SetScreenSaver) VANTOR_SPROC(ChangeHosts)
VANTOR_SPROC(RotateProperties)
#undef VANTOR_SPROC

} // extern "C"
