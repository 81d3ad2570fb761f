// The request vectors (handlers by major opcode for each byte order, the
// reply and event writers for clients of the other byte order) and the
// dispatcher that serves the ready clients through them.
#include <initializer_list>

#include "ddx/ddx.h"
#include "dix/colormap_requests.h"
#include "dix/cursor_requests.h"
#include "dix/dispatch.h"
#include "dix/dix_os.h"
#include "dix/draw_requests.h"
#include "dix/events.h"
#include "dix/font.h"
#include "dix/globals.h"
#include "dix/gc_requests.h"
#include "dix/mapping.h"
#include "dix/property.h"
#include "dix/selection.h"
#include "dix/stubs.h"
#include "dix/swap.h"
#include "dix/window.h"
#include "vantor/extension.h"
#include "os/osapi.h"
#include "vantor/os.h"

namespace {

// An error travels as a 32-byte event; its writer takes the error layout.
void errorEntry(xEvent *from, xEvent *to)
{
    // The cast is sound because xError and xEvent are both 32-byte wire records, so this entry can
    // sit in a table whose other writers take plain events.
    SErrorEvent(reinterpret_cast<xError *>(from), reinterpret_cast<xError *>(to));
}

// The array is wrapped in a struct because a function cannot return a bare array. This way the
// constexpr builders below can hand back a whole table by value and the compiler can evaluate
// them.
template <size_t N, class T>
struct Table {
    T slot[N];
};

// SwappedProcVector's core entries; 0 and 120 to 126 stay empty for
// InitProcVectors to fill with ProcBadRequest.
constexpr Table<256, RequestProc> swappedCore()
{
    // The empty braces set every slot to null, and null is what InitProcVectors later reads as "no
    // handler". An opcode left out below therefore gets a fallback and not garbage.
    Table<256, RequestProc> t{};
    RequestProc *v = t.slot;
    // These requests have one 32-bit word to swap after the header, be it a resource, an atom or a
    // timestamp, so one handler can serve them. QueryTextExtents (48) fits too: the characters
    // after its font are byte pairs, which have the same order for every client.
    for (int op : {3, 4, 5, 6, 8, 9, 10, 11, 13, 14, 15, 17, 21, 23, 27, 32, 35, 38, 46, 47, 48, 54, 60, 79,
                   81, 82, 83, 95, 113})
        v[op] = SProcResourceReq;
    // Past the length in the header these carry nothing wider than a byte. SetPointerMapping (116)
    // and SetModifierMapping (118), for instance, send plain lists of byte codes.
    for (int op : {36, 37, 43, 44, 52, 99, 101, 103, 104, 106, 108, 110, 111, 112, 115, 116, 117, 118, 119})
        v[op] = SProcSimpleReq;
    // These share one layout: a drawable and a GC, followed by a list made wholly of 16-bit
    // values. FillPoly (69) is kept out because shape and mode bytes stand between its GC and its
    // points.
    for (int op : {64, 65, 66, 67, 68, 70, 71})
        v[op] = SProcPoly;
    // The bare numbers are core protocol opcodes and must match the X_ constants used in procCore:
    // 1 is X_CreateWindow and 127 is X_NoOperation. A handler at the wrong index would swap one
    // request by another's layout.
    v[1] = SProcCreateWindow;
    v[2] = SProcChangeWindowAttributes;
    v[7] = SProcReparentWindow;
    v[12] = SProcConfigureWindow;
    v[16] = SProcInternAtom;
    v[18] = SProcChangeProperty;
    v[19] = SProcDeleteProperty;
    v[20] = SProcGetProperty;
    v[22] = SProcSetSelectionOwner;
    v[24] = SProcConvertSelection;
    v[25] = SProcSendEvent;
    v[26] = SProcGrabPointer;
    v[28] = SProcGrabButton;
    v[29] = SProcUngrabButton;
    v[30] = SProcChangeActivePointerGrab;
    v[31] = SProcGrabKeyboard;
    v[33] = SProcGrabKey;
    v[34] = SProcUngrabKey;
    v[39] = SProcGetMotionEvents;
    v[40] = SProcTranslateCoords;
    v[41] = SProcWarpPointer;
    v[42] = SProcSetInputFocus;
    v[45] = SProcOpenFont;
    v[49] = SProcListFonts;
    v[50] = SProcListFontsWithInfo;
    v[51] = SProcSetFontPath;
    v[53] = SProcCreatePixmap;
    v[55] = SProcCreateGC;
    v[56] = SProcChangeGC;
    v[57] = SProcCopyGC;
    v[58] = SProcSetDashes;
    v[59] = SProcSetClipRectangles;
    v[61] = SProcClearToBackground;
    v[62] = SProcCopyArea;
    v[63] = SProcCopyPlane;
    v[69] = SProcFillPoly;
    v[72] = SProcPutImage;
    v[73] = SProcGetImage;
    // The 8-bit and 16-bit text requests have the same fixed part, so each pair of opcodes can
    // share a swapper, here and for ImageText below.
    v[74] = SProcPolyText;
    v[75] = SProcPolyText;
    v[76] = SProcImageText;
    v[77] = SProcImageText;
    v[78] = SProcCreateColormap;
    v[80] = SProcCopyColormapAndFree;
    v[84] = SProcAllocColor;
    v[85] = SProcAllocNamedColor;
    v[86] = SProcAllocColorCells;
    v[87] = SProcAllocColorPlanes;
    v[88] = SProcFreeColors;
    v[89] = SProcStoreColors;
    v[90] = SProcStoreNamedColor;
    v[91] = SProcQueryColors;
    v[92] = SProcLookupColor;
    v[93] = SProcCreateCursor;
    v[94] = SProcCreateGlyphCursor;
    v[96] = SProcRecolorCursor;
    v[97] = SProcQueryBestSize;
    v[98] = SProcQueryExtension;
    v[100] = SProcChangeKeyboardMapping;
    v[102] = SProcChangeKeyboardControl;
    v[105] = SProcChangePointerControl;
    v[107] = SProcSetScreenSaver;
    v[109] = SProcChangeHosts;
    v[114] = SProcRotateProperties;
    v[127] = SProcNoOperation;
    return t;
}

// ProcVector's core handlers built so far; InitProcVectors fills the rest
// with ProcBadRequest.
constexpr Table<256, RequestProc> procCore()
{
    // As in swappedCore, a slot that stays null means the opcode has no core handler. Here that
    // holds for 0, 120 to 126 and 128 upwards.
    Table<256, RequestProc> t{};
    RequestProc *v = t.slot;
    v[X_CreateWindow] = ProcCreateWindow;
    v[X_ChangeWindowAttributes] = ProcChangeWindowAttributes;
    v[X_GetWindowAttributes] = ProcGetWindowAttributes;
    v[X_DestroyWindow] = ProcDestroyWindow;
    v[X_DestroySubwindows] = ProcDestroySubwindows;
    v[X_ChangeSaveSet] = ProcChangeSaveSet;
    v[X_ReparentWindow] = ProcReparentWindow;
    v[X_MapWindow] = ProcMapWindow;
    v[X_MapSubwindows] = ProcMapSubwindows;
    v[X_UnmapWindow] = ProcUnmapWindow;
    v[X_UnmapSubwindows] = ProcUnmapSubwindows;
    v[X_ConfigureWindow] = ProcConfigureWindow;
    v[X_CirculateWindow] = ProcCirculateWindow;
    v[X_GetGeometry] = ProcGetGeometry;
    v[X_QueryTree] = ProcQueryTree;
    v[X_TranslateCoords] = ProcTranslateCoords;
    v[X_SendEvent] = ProcSendEvent;
    v[X_GrabPointer] = ProcGrabPointer;
    v[X_UngrabPointer] = ProcUngrabPointer;
    v[X_GrabButton] = ProcGrabButton;
    v[X_UngrabButton] = ProcUngrabButton;
    v[X_ChangeActivePointerGrab] = ProcChangeActivePointerGrab;
    v[X_GrabKeyboard] = ProcGrabKeyboard;
    v[X_UngrabKeyboard] = ProcUngrabKeyboard;
    v[X_GrabKey] = ProcGrabKey;
    v[X_UngrabKey] = ProcUngrabKey;
    v[X_AllowEvents] = ProcAllowEvents;
    v[X_QueryPointer] = ProcQueryPointer;
    v[X_WarpPointer] = ProcWarpPointer;
    v[X_GetMotionEvents] = ProcGetMotionEvents;
    v[X_QueryKeymap] = ProcQueryKeymap;
    v[X_ChangeKeyboardMapping] = ProcChangeKeyboardMapping;
    v[X_GetKeyboardMapping] = ProcGetKeyboardMapping;
    v[X_ChangeKeyboardControl] = ProcChangeKeyboardControl;
    v[X_GetKeyboardControl] = ProcGetKeyboardControl;
    v[X_Bell] = ProcBell;
    v[X_ChangePointerControl] = ProcChangePointerControl;
    v[X_GetPointerControl] = ProcGetPointerControl;
    v[X_SetPointerMapping] = ProcSetPointerMapping;
    v[X_GetPointerMapping] = ProcGetPointerMapping;
    v[X_SetModifierMapping] = ProcSetModifierMapping;
    v[X_GetModifierMapping] = ProcGetModifierMapping;
    v[X_SetInputFocus] = ProcSetInputFocus;
    v[X_GetInputFocus] = ProcGetInputFocus;
    v[X_QueryExtension] = ProcQueryExtension;
    v[X_ListExtensions] = ProcListExtensions;
    v[X_NoOperation] = ProcNoOperation;
    v[X_CreateColormap] = ProcCreateColormap;
    v[X_FreeColormap] = ProcFreeColormap;
    v[X_CopyColormapAndFree] = ProcCopyColormapAndFree;
    v[X_InstallColormap] = ProcInstallColormap;
    v[X_UninstallColormap] = ProcUninstallColormap;
    v[X_ListInstalledColormaps] = ProcListInstalledColormaps;
    v[X_AllocColor] = ProcAllocColor;
    v[X_AllocNamedColor] = ProcAllocNamedColor;
    v[X_AllocColorCells] = ProcAllocColorCells;
    v[X_AllocColorPlanes] = ProcAllocColorPlanes;
    v[X_FreeColors] = ProcFreeColors;
    v[X_StoreColors] = ProcStoreColors;
    v[X_StoreNamedColor] = ProcStoreNamedColor;
    v[X_QueryColors] = ProcQueryColors;
    v[X_LookupColor] = ProcLookupColor;
    v[X_CreateCursor] = ProcCreateCursor;
    v[X_CreateGlyphCursor] = ProcCreateGlyphCursor;
    v[X_FreeCursor] = ProcFreeCursor;
    v[X_RecolorCursor] = ProcRecolorCursor;
    v[X_QueryBestSize] = ProcQueryBestSize;
    v[X_SetScreenSaver] = ProcSetScreenSaver;
    v[X_GetScreenSaver] = ProcGetScreenSaver;
    v[X_ForceScreenSaver] = ProcForceScreenSaver;
    v[X_ChangeHosts] = ProcChangeHosts;
    v[X_ListHosts] = ProcListHosts;
    v[X_SetAccessControl] = ProcChangeAccessControl;
    v[X_SetCloseDownMode] = ProcChangeCloseDownMode;
    v[X_KillClient] = ProcKillClient;
    v[X_OpenFont] = ProcOpenFont;
    v[X_CloseFont] = ProcCloseFont;
    v[X_QueryFont] = ProcQueryFont;
    v[X_QueryTextExtents] = ProcQueryTextExtents;
    v[X_ListFonts] = ProcListFonts;
    v[X_ListFontsWithInfo] = ProcListFontsWithInfo;
    v[X_SetFontPath] = ProcSetFontPath;
    v[X_GetFontPath] = ProcGetFontPath;
    v[X_InternAtom] = ProcInternAtom;
    v[X_GetAtomName] = ProcGetAtomName;
    v[X_ChangeProperty] = ProcChangeProperty;
    v[X_DeleteProperty] = ProcDeleteProperty;
    v[X_GetProperty] = ProcGetProperty;
    v[X_ListProperties] = ProcListProperties;
    v[X_RotateProperties] = ProcRotateProperties;
    v[X_SetSelectionOwner] = ProcSetSelectionOwner;
    v[X_GetSelectionOwner] = ProcGetSelectionOwner;
    v[X_ConvertSelection] = ProcConvertSelection;
    v[X_GrabServer] = ProcGrabServer;
    v[X_UngrabServer] = ProcUngrabServer;
    v[X_CreatePixmap] = ProcCreatePixmap;
    v[X_FreePixmap] = ProcFreePixmap;
    v[X_CreateGC] = ProcCreateGC;
    v[X_ChangeGC] = ProcChangeGC;
    v[X_CopyGC] = ProcCopyGC;
    v[X_SetDashes] = ProcSetDashes;
    v[X_SetClipRectangles] = ProcSetClipRectangles;
    v[X_FreeGC] = ProcFreeGC;
    v[X_ClearArea] = ProcClearToBackground;
    v[X_CopyArea] = ProcCopyArea;
    v[X_CopyPlane] = ProcCopyPlane;
    v[X_PolyPoint] = ProcPolyPoint;
    v[X_PolyLine] = ProcPolyLine;
    v[X_PolySegment] = ProcPolySegment;
    v[X_PolyRectangle] = ProcPolyRectangle;
    v[X_PolyArc] = ProcPolyArc;
    v[X_FillPoly] = ProcFillPoly;
    v[X_PolyFillRectangle] = ProcPolyFillRectangle;
    v[X_PolyFillArc] = ProcPolyFillArc;
    v[X_PutImage] = ProcPutImage;
    v[X_GetImage] = ProcGetImage;
    // Both PolyText opcodes go to one handler, which has to tell 8-bit from 16-bit items by the
    // request itself. The ImageText opcodes have a handler each.
    v[X_PolyText8] = ProcPolyText;
    v[X_PolyText16] = ProcPolyText;
    v[X_ImageText8] = ProcImageText8;
    v[X_ImageText16] = ProcImageText16;
    return t;
}

// Builds the reply writers, indexed by the opcode of the request being answered, since a reply on
// the wire does not say which request it belongs to. Requests without a reply stay null here.
constexpr Table<256, ReplySwapProc> replyCore()
{
    Table<256, ReplySwapProc> t{};
    ReplySwapProc *v = t.slot;
    // The replies to GrabPointer, GrabKeyboard, QueryExtension, SetPointerMapping and
    // SetModifierMapping have only single-byte fields besides the sequence number and the length,
    // so a common writer is enough.
    for (int op : {26, 31, 98, 116, 118})
        v[op] = SGenericReply;
    v[3] = SGetWindowAttributesReply;
    v[14] = SGetGeometryReply;
    v[15] = SQueryTreeReply;
    v[16] = SInternAtomReply;
    v[17] = SGetAtomNameReply;
    v[20] = SGetPropertyReply;
    v[21] = SListPropertiesReply;
    v[23] = SGetSelectionOwnerReply;
    v[38] = SQueryPointerReply;
    v[39] = SGetMotionEventsReply;
    v[40] = STranslateCoordsReply;
    v[43] = SGetInputFocusReply;
    v[44] = SQueryKeymapReply;
    v[47] = SQueryFontReply;
    v[48] = SQueryTextExtentsReply;
    v[49] = SListFontsReply;
    v[50] = SListFontsWithInfoReply;
    v[52] = SGetFontPathReply;
    v[73] = SGetImageReply;
    v[83] = SListInstalledColormapsReply;
    v[84] = SAllocColorReply;
    v[85] = SAllocNamedColorReply;
    v[86] = SAllocColorCellsReply;
    v[87] = SAllocColorPlanesReply;
    v[91] = SQueryColorsReply;
    v[92] = SLookupColorReply;
    v[97] = SQueryBestSizeReply;
    v[99] = SListExtensionsReply;
    v[101] = SGetKeyboardMappingReply;
    v[103] = SGetKeyboardControlReply;
    v[106] = SGetPointerControlReply;
    v[108] = SGetScreenSaverReply;
    v[110] = SListHostsReply;
    v[117] = SGetPointerMappingReply;
    v[119] = SGetModifierMappingReply;
    return t;
}

// Builds the event writers, indexed by event type. There are 128 slots because the top bit of the
// type byte marks events made by SendEvent and is not part of the type.
constexpr Table<128, EventSwapProc> eventCore()
{
    Table<128, EventSwapProc> t{};
    EventSwapProc *v = t.slot;
    // Errors have type 0 on the wire, so SendErrorToClient can pass one off as an event and a
    // lookup by type still finds the right writer.
    v[0] = errorEntry;
    // Type 1 marks a reply, and replies have their own vector, so no event should ever arrive with
    // this type.
    v[1] = NotImplementedEvent;
    // KeyPress to MotionNotify are types 2 to 6: key press and release, button press and release,
    // and motion. They share one layout and so one writer.
    for (int type = KeyPress; type <= MotionNotify; ++type)
        v[type] = SKeyButtonPtrEvent;
    v[EnterNotify] = SEnterLeaveEvent;
    v[LeaveNotify] = SEnterLeaveEvent;
    v[FocusIn] = SFocusEvent;
    v[FocusOut] = SFocusEvent;
    v[KeymapNotify] = SKeymapNotifyEvent;
    v[Expose] = SExposeEvent;
    v[GraphicsExpose] = SGraphicsExposureEvent;
    v[NoExpose] = SNoExposureEvent;
    v[VisibilityNotify] = SVisibilityEvent;
    v[CreateNotify] = SCreateNotifyEvent;
    v[DestroyNotify] = SDestroyNotifyEvent;
    v[UnmapNotify] = SUnmapNotifyEvent;
    v[MapNotify] = SMapNotifyEvent;
    v[MapRequest] = SMapRequestEvent;
    v[ReparentNotify] = SReparentEvent;
    v[ConfigureNotify] = SConfigureNotifyEvent;
    v[ConfigureRequest] = SConfigureRequestEvent;
    v[GravityNotify] = SGravityEvent;
    v[ResizeRequest] = SResizeRequestEvent;
    v[CirculateNotify] = SCirculateEvent;
    v[CirculateRequest] = SCirculateEvent;
    v[PropertyNotify] = SPropertyEvent;
    v[SelectionClear] = SSelectionClearEvent;
    v[SelectionRequest] = SSelectionRequestEvent;
    v[SelectionNotify] = SSelectionNotifyEvent;
    v[ColormapNotify] = SColormapEvent;
    v[ClientMessage] = SClientMessageEvent;
    v[MappingNotify] = SMappingEvent;
    return t;
}

// constinit makes the compiler fill these four tables, so they are complete before any start-up
// code runs and do not depend on the order of static initialisation.
constinit Table<256, RequestProc> procTable = procCore();
constinit Table<256, RequestProc> swappedTable = swappedCore();
constinit Table<256, ReplySwapProc> replyTable = replyCore();
constinit Table<128, EventSwapProc> eventTable = eventCore();

} // namespace

extern "C" {

// The live vectors start out all null and are kept apart from the tables above, so that a handler
// installed before InitProcVectors can be told from an empty slot.
RequestProc ProcVector[256];
RequestProc SwappedProcVector[256];
ReplySwapProc ReplySwapVector[256];
EventSwapProc EventSwapVector[128];

// Fills unassigned opcodes, so a client that sends one gets an ordinary BadRequest error through
// serveClient instead of a jump through a null pointer.
int ProcBadRequest(ClientPtr)
{
    return BadRequest;
}

int ProcNoOperation(ClientPtr)
{
    // Any length is accepted: the request only pads the stream.
    return Success;
}

// Stands in the reply slot of each opcode that has no writer. Getting here means a reply was
// routed for a request that has none registered.
void NotImplementedReply(ClientPtr, int, void *)
{
    NotImplemented();
}

void NotImplementedEvent(xEvent *, xEvent *)
{
    NotImplemented();
}

// Completes the live vectors in two steps per slot: first the core entry from the table, then a
// fallback if the slot is still null. Slots already set are left alone, so handlers installed
// earlier survive and a second call changes nothing.
void InitProcVectors(void)
{
    for (int op = 0; op < 256; ++op) {
        if (!ProcVector[op])
            ProcVector[op] = procTable.slot[op];
        if (!SwappedProcVector[op])
            SwappedProcVector[op] = swappedTable.slot[op];
        if (!ReplySwapVector[op])
            ReplySwapVector[op] = replyTable.slot[op];
        // This test must come after the copies above, or core opcodes would be taken for empty.
        // Opcode 0 has no entry in either table, so both vectors get ProcBadRequest; opcode 127
        // already has its handlers and skips this block.
        if (!ProcVector[op]) {
            ProcVector[op] = ProcBadRequest;
            // The inner test keeps a swapped handler that was installed on its own, even though
            // the native slot was empty.
            if (!SwappedProcVector[op])
                SwappedProcVector[op] = ProcBadRequest;
        }
        if (!ReplySwapVector[op])
            ReplySwapVector[op] = NotImplementedReply;
    }
    for (int type = 0; type < 128; ++type) {
        if (!EventSwapVector[type])
            EventSwapVector[type] = eventTable.slot[type];
        // The core table ends at MappingNotify, type 34. Higher types get this fallback unless a
        // writer was put in the vector beforehand.
        if (!EventSwapVector[type])
            EventSwapVector[type] = NotImplementedEvent;
    }
}

} // extern "C"

extern "C" {

int grabState = GrabNone;
ClientPtr grabClient = nullptr;
uint32_t grabWaiters[GrabWaiterWords];
ClientPtr requestingClient = nullptr;

// Registers the two counters that inputPending compares. The pointers are kept, not the values, so
// both integers must outlive the dispatcher's use of them.
void SetInputCheck(volatile int *c0, volatile int *c1)
{
    checkForInput[0] = c0;
    checkForInput[1] = c1;
}

void SendErrorToClient(ClientPtr client, unsigned majorCode, unsigned minorCode, XID resId, int errorCode)
{
    // Zeroing the whole record first keeps the padding from carrying stack contents to the client.
    xError error{};
    error.type = X_Error;
    error.errorCode = static_cast<CARD8>(errorCode);
    // The wire field has 16 bits, so only the low part of the count is sent: request 65537 is
    // reported as 1.
    error.sequenceNumber = static_cast<CARD16>(client->sequence);
    error.resourceID = resId;
    error.minorCode = static_cast<CARD16>(minorCode);
    error.majorCode = static_cast<CARD8>(majorCode);
    // A client already marked as gone gets nothing written to it.
    if (client->clientGone)
        return;
    WriteEventsToClient(client, 1, reinterpret_cast<xEvent *>(&error));
}

void KillAllClients(void)
{
    // Slot 0 is skipped, in step with Dispatch, which hands out client numbers from 1. Unused
    // slots are null and are passed over.
    for (int i = 1; i < currentMaxClients; ++i)
        if (clients[i])
            CloseDownClient(clients[i]);
}

} // extern "C"

// Input is waiting when the two registered counters differ: 5 and 5 means none, 6 and 5 means
// some. Until SetInputCheck has supplied both pointers the answer is no. The volatile reads fetch
// fresh values on each call.
static bool inputPending()
{
    return checkForInput[0] && checkForInput[1] && *checkForInput[0] != *checkForInput[1];
}

// Called before each wait and before each request, so device input is handled between two requests
// of a busy client rather than at the end of its turn.
static void processPendingInput()
{
    if (inputPending()) {
        ddxProcessInputEvents();
        FlushIfCriticalOutputPending();
    }
}

// One client's turn: requests until it yields, has no complete request
// left, fails or gets an error.
static void serveClient(ClientPtr client)
{
    // Cleared first, because a yield left over from the previous turn would end this one before it
    // had read a single request.
    isItTimeToYield = 0;
    requestingClient = client;
    while (!isItTimeToYield) {
        processPendingInput();
        int result = client->readRequest(client);
        // A negative result means the connection is finished and the client is closed. Zero means
        // no complete request is available, which ends the turn but keeps the client.
        if (result <= 0) {
            if (result < 0)
                CloseDownClient(client);
            break;
        }
        // Counted before the handler runs, so that an error carries the number of the very request
        // that caused it. A request refused for its length is counted too.
        client->sequence++;
        const auto *req = static_cast<const xReq *>(client->requestBuffer);
        int status;
        // An overlong request is refused without calling its handler. Otherwise the opcode indexes
        // the vector directly, which needs no range check because it is a single byte and the
        // vector has 256 slots.
        if (client->requestLength > MaxRequestUnits)
            status = BadLength;
        else
            status = client->requestVector[req->reqType](client);
        if (status != Success) {
            // noClientException tells a client that must be dropped from one that merely made a
            // bad request. The first is closed without an error being sent; the second gets the
            // error and stays connected.
            if (client->noClientException != Success)
                CloseDownClient(client);
            else
                SendErrorToClient(client, req->reqType, MinorOpcodeOfRequest(client), client->errorValue,
                                  status);
            // Leaving the loop matters after CloseDownClient, since the client must not be read
            // from again. After a plain error it just ends the turn, and the remaining requests
            // wait for the next one.
            break;
        }
    }
    // Each way out of the loop leads here, so replies and events queued during the turn go out
    // before another client is served.
    FlushAllOutput();
    requestingClient = nullptr;
}

// Runs one server generation. It resets the client and selection state, alternates between waiting
// and serving until dispatchException stays set, then closes the clients.
extern "C" void Dispatch(void)
{
    nextFreeClientID = 1;
    InitSelections();
    nClients = 0;
    int ready[MAXCLIENTS];
    while (!dispatchException) {
        processPendingInput();
        int n = WaitForSomething(ready);
        // The ready list is walked from its end, and the exception is tested before each client,
        // so a shutdown or reset raised in one turn stops the pass before the next.
        for (int i = n - 1; i >= 0 && !dispatchException; --i) {
            ClientPtr client = clients[ready[i]];
            // An earlier turn in this pass may have closed this client, for instance through
            // KillClient, after the list of ready clients was drawn up.
            if (!client)
                continue;
            // The ready list was made before the server grab took hold and may name clients that
            // now have to wait. The rest of it is dropped and a new wait begins; moving to
            // GrabActive first makes this happen once per grab.
            if (grabState == GrabKickout) {
                grabState = GrabActive;
                break;
            }
            serveClient(client);
        }
        // A priority change only needs the current pass to end so that the clients are chosen
        // anew. Its bit is cleared here, or the outer loop would take it for a reason to stop.
        dispatchException = dispatchException & ~DE_PRIORITYCHANGE;
    }
    KillAllClients();
    // Only the reset bit is cleared, after the clients are closed. Other bits, such as a request
    // to terminate, stay set for the caller to see.
    dispatchException = dispatchException & ~DE_RESET;
}
