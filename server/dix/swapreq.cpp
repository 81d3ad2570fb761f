// Swapped requests: each procedure swaps the length field, checks the
// request's length against its fixed size before touching anything else,
// swaps the remaining fields in place and calls the request's handler.
#include <string.h>

#include "dix/swap.h"
#include "dix/swap_field.h"

using vantor::swapField;

namespace {

// Gives a typed view of the client's buffer, not a copy, so a swap through this pointer changes
// what the handler reads later. It checks nothing: fields past the xReq header may be used only
// after lengthOk<Req> has returned true.
template <class Req>
Req *request(ClientPtr client)
{
    return static_cast<Req *>(client->requestBuffer);
}

// Fixed size of Req in 4-byte units.
template <class Req>
constexpr uint32_t units()
{
    // The division below must be exact. A 10-byte structure, say, would give 2 units, and a
    // request of 8 bytes would then pass for one that needs 10.
    static_assert(sizeof(Req) % 4 == 0);
    return sizeof(Req) / 4;
}

// Last step of a swapped request. reqType is a single byte, so it reads the same in either byte
// order and can index ProcVector directly. The handler's own result is handed back as the result
// of the swap procedure.
inline int callHandler(ClientPtr client)
{
    return ProcVector[static_cast<xReq *>(client->requestBuffer)->reqType](client);
}

// Swaps the length, then checks it: exact for fixed-size requests, at
// least the fixed part for requests that carry a list or a string.
template <class Req>
bool lengthOk(ClientPtr client, bool exact)
{
    // The swap is done even when the check then fails, and it must happen once per request, since
    // a second swap would restore the client's order. The comparison below uses
    // client->requestLength, already in 4-byte units, and not this field.
    swapField(request<xReq>(client)->length);
    return exact ? client->requestLength == units<Req>() : client->requestLength >= units<Req>();
}

// Everything after the fixed part of Req, as count values of T.
template <class T, class Req>
void swapTail(ClientPtr client)
{
    // Adding 1 to a Req pointer steps over the whole fixed part, so tail is the first byte after
    // it.
    char *tail = reinterpret_cast<char *>(request<Req>(client) + 1);
    // Needs a prior lengthOk<Req>, because a shorter request would make this unsigned subtraction
    // wrap to a huge count. Widening before the multiply keeps the product from wrapping at 32
    // bits. A CreateWindow request of 10 units gives 40 - 32 = 8 bytes, hence two 32-bit values.
    uint64_t bytes = uint64_t(client->requestLength) * 4 - sizeof(Req);
    // A T that is not 4 bytes wide is treated as 16-bit. The count comes from the request length,
    // so padding is swapped too: three 16-bit values take 6 bytes plus 2 of padding and are
    // swapped as four shorts.
    if constexpr (sizeof(T) == 4)
        SwapLongs(reinterpret_cast<uint32_t *>(tail), static_cast<unsigned long>(bytes / 4));
    else
        SwapShorts(reinterpret_cast<uint16_t *>(tail), static_cast<unsigned long>(bytes / 2));
}

// With bool as its underlying type, a Check converts directly to the exact parameter of lengthOk,
// while the calls below can still name the rule they use.
enum Check : bool { AtLeast = false, Exact = true };

// A request of fixed fields only: the listed member fields are swapped.
template <class Req, class... Fields>
int fixedFields(ClientPtr client, Check check, Fields Req::*...fields)
{
    if (!lengthOk<Req>(client, check))
        return BadLength;
    // The fold below swaps the members from left to right, and each pointer keeps its member's
    // type, so swapField sees the declared width. Single-byte members have no byte order and are
    // not listed. A wider member left out would reach the handler still in the client's order.
    Req *req = request<Req>(client);
    (swapField(req->*fields), ...);
    return callHandler(client);
}

// As fixedFields, then the rest of the request as a list of T.
template <class T, class Req, class... Fields>
int fieldsAndList(ClientPtr client, Fields Req::*...fields)
{
    if (!lengthOk<Req>(client, AtLeast))
        return BadLength;
    // The field pack may be empty, as in SProcChangeKeyboardMapping. The fold then expands to
    // nothing and req is not used, which the attribute allows for.
    [[maybe_unused]] Req *req = request<Req>(client);
    (swapField(req->*fields), ...);
    // Relies on the length test at the top: with exactly the fixed size, the tail is 0 bytes long
    // and nothing is swapped.
    swapTail<T, Req>(client);
    return callHandler(client);
}

} // namespace

extern "C" {

// For requests with no multi-byte field after the header. No request type is named here, so there
// is no fixed size to compare and just the length is swapped before the handler runs.
int SProcSimpleReq(ClientPtr client)
{
    swapField(request<xReq>(client)->length);
    return callHandler(client);
}

// xResourceReq is the generic layout of a header and one id, 8 bytes or 2 units. AtLeast lets a
// longer request through as well; whatever follows the id stays unswapped.
int SProcResourceReq(ClientPtr client)
{
    return fixedFields(client, AtLeast, &xResourceReq::id);
}

// The protocol lets NoOperation have any length and ignores its contents, so there is neither a
// size to test nor a field to swap.
int SProcNoOperation(ClientPtr client)
{
    swapField(request<xReq>(client)->length);
    return callHandler(client);
}

int SProcSendEvent(ClientPtr client)
{
    if (!lengthOk<xSendEventReq>(client, Exact))
        return BadLength;
    auto *req = request<xSendEventReq>(client);
    swapField(req->destination);
    swapField(req->eventMask);
    // The event type is one byte and can be read before the event is swapped. The mask drops the
    // top bit, which the protocol uses to mark sent events, and keeps the index within 0 to 127:
    // type 0x8C selects entry 12.
    EventSwapProc proc = EventSwapVector[req->event.u.u.type & 0177];
    if (!proc || proc == NotImplementedEvent) {
        // Reports the type as the client sent it, top bit included. The request ends here without
        // reaching its handler.
        client->errorValue = req->event.u.u.type;
        return BadValue;
    }
    // The swap procedure takes a source and a destination, so it writes to a separate record and
    // the result is copied back into the request, where the handler looks for it.
    xEvent swapped;
    proc(&req->event, &swapped);
    req->event = swapped;
    return callHandler(client);
}

// The value list is swapped by its length alone; mask is not consulted to see how many values
// there should be. The depth is a byte in the header and needs no swap.
int SProcCreateWindow(ClientPtr client)
{
    using R = xCreateWindowReq;
    return fieldsAndList<uint32_t>(client, &R::wid, &R::parent, &R::x, &R::y, &R::width, &R::height,
                                   &R::borderWidth, &R::c_class, &R::visual, &R::mask);
}

int SProcChangeWindowAttributes(ClientPtr client)
{
    using R = xChangeWindowAttributesReq;
    return fieldsAndList<uint32_t>(client, &R::window, &R::valueMask);
}

int SProcReparentWindow(ClientPtr client)
{
    using R = xReparentWindowReq;
    return fixedFields(client, Exact, &R::window, &R::parent, &R::x, &R::y);
}

int SProcConfigureWindow(ClientPtr client)
{
    using R = xConfigureWindowReq;
    return fieldsAndList<uint32_t>(client, &R::window, &R::mask);
}

// The atom's name follows as plain bytes, so the length test is a minimum and only nbytes needs
// swapping. The same pattern serves the other requests below that end in a string.
int SProcInternAtom(ClientPtr client)
{
    return fixedFields(client, AtLeast, &xInternAtomReq::nbytes);
}

int SProcChangeProperty(ClientPtr client)
{
    using R = xChangePropertyReq;
    if (!lengthOk<R>(client, AtLeast))
        return BadLength;
    R *req = request<R>(client);
    swapField(req->window);
    swapField(req->property);
    swapField(req->type);
    swapField(req->nUnits);
    // format is a byte, readable without a swap, and gives the width of the data elements. Data of
    // format 8 has no byte order and stays as it is; other values also skip the swap and go on to
    // the handler unchanged.
    if (req->format == 16)
        swapTail<uint16_t, R>(client);
    else if (req->format == 32)
        swapTail<uint32_t, R>(client);
    return callHandler(client);
}

int SProcDeleteProperty(ClientPtr client)
{
    using R = xDeletePropertyReq;
    return fixedFields(client, Exact, &R::window, &R::property);
}

int SProcGetProperty(ClientPtr client)
{
    using R = xGetPropertyReq;
    return fixedFields(client, Exact, &R::window, &R::property, &R::type, &R::longOffset, &R::longLength);
}

int SProcSetSelectionOwner(ClientPtr client)
{
    using R = xSetSelectionOwnerReq;
    return fixedFields(client, Exact, &R::window, &R::selection, &R::time);
}

int SProcConvertSelection(ClientPtr client)
{
    using R = xConvertSelectionReq;
    return fixedFields(client, Exact, &R::requestor, &R::selection, &R::target, &R::property, &R::time);
}

int SProcGrabPointer(ClientPtr client)
{
    using R = xGrabPointerReq;
    return fixedFields(client, Exact, &R::grabWindow, &R::eventMask, &R::confineTo, &R::cursor, &R::time);
}

int SProcGrabButton(ClientPtr client)
{
    using R = xGrabButtonReq;
    return fixedFields(client, Exact, &R::grabWindow, &R::eventMask, &R::confineTo, &R::cursor,
                       &R::modifiers);
}

int SProcUngrabButton(ClientPtr client)
{
    using R = xUngrabButtonReq;
    return fixedFields(client, Exact, &R::grabWindow, &R::modifiers);
}

int SProcChangeActivePointerGrab(ClientPtr client)
{
    using R = xChangeActivePointerGrabReq;
    return fixedFields(client, Exact, &R::cursor, &R::time, &R::eventMask);
}

int SProcGrabKeyboard(ClientPtr client)
{
    using R = xGrabKeyboardReq;
    return fixedFields(client, Exact, &R::grabWindow, &R::time);
}

int SProcGrabKey(ClientPtr client)
{
    using R = xGrabKeyReq;
    return fixedFields(client, Exact, &R::grabWindow, &R::modifiers);
}

int SProcUngrabKey(ClientPtr client)
{
    using R = xUngrabKeyReq;
    return fixedFields(client, Exact, &R::grabWindow, &R::modifiers);
}

int SProcGetMotionEvents(ClientPtr client)
{
    using R = xGetMotionEventsReq;
    return fixedFields(client, Exact, &R::window, &R::start, &R::stop);
}

int SProcTranslateCoords(ClientPtr client)
{
    using R = xTranslateCoordsReq;
    return fixedFields(client, Exact, &R::srcWid, &R::dstWid, &R::srcX, &R::srcY);
}

int SProcWarpPointer(ClientPtr client)
{
    using R = xWarpPointerReq;
    return fixedFields(client, Exact, &R::srcWid, &R::dstWid, &R::srcX, &R::srcY, &R::srcWidth,
                       &R::srcHeight, &R::dstX, &R::dstY);
}

int SProcSetInputFocus(ClientPtr client)
{
    using R = xSetInputFocusReq;
    return fixedFields(client, Exact, &R::focus, &R::time);
}

int SProcOpenFont(ClientPtr client)
{
    using R = xOpenFontReq;
    return fixedFields(client, AtLeast, &R::fid, &R::nbytes);
}

int SProcListFonts(ClientPtr client)
{
    using R = xListFontsReq;
    return fixedFields(client, AtLeast, &R::maxNames, &R::nbytes);
}

int SProcListFontsWithInfo(ClientPtr client)
{
    using R = xListFontsWithInfoReq;
    return fixedFields(client, AtLeast, &R::maxNames, &R::nbytes);
}

// The paths follow as strings, each with a one-byte length in front, so nothing after nFonts
// depends on byte order.
int SProcSetFontPath(ClientPtr client)
{
    return fixedFields(client, AtLeast, &xSetFontPathReq::nFonts);
}

int SProcCreatePixmap(ClientPtr client)
{
    using R = xCreatePixmapReq;
    return fixedFields(client, Exact, &R::pid, &R::drawable, &R::width, &R::height);
}

int SProcCreateGC(ClientPtr client)
{
    using R = xCreateGCReq;
    return fieldsAndList<uint32_t>(client, &R::gc, &R::drawable, &R::mask);
}

int SProcChangeGC(ClientPtr client)
{
    using R = xChangeGCReq;
    return fieldsAndList<uint32_t>(client, &R::gc, &R::mask);
}

int SProcCopyGC(ClientPtr client)
{
    using R = xCopyGCReq;
    return fixedFields(client, Exact, &R::srcGC, &R::dstGC, &R::mask);
}

// The dash lengths after the fixed part are single bytes, which is why this is fixedFields and not
// fieldsAndList.
int SProcSetDashes(ClientPtr client)
{
    using R = xSetDashesReq;
    return fixedFields(client, AtLeast, &R::gc, &R::dashOffset, &R::nDashes);
}

// A rectangle is four 16-bit values, so the list can be swapped as shorts. With a 12-byte fixed
// part, a request of 5 units leaves 20 - 12 = 8 bytes, or one rectangle.
int SProcSetClipRectangles(ClientPtr client)
{
    using R = xSetClipRectanglesReq;
    return fieldsAndList<uint16_t>(client, &R::gc, &R::xOrigin, &R::yOrigin);
}

int SProcClearToBackground(ClientPtr client)
{
    using R = xClearAreaReq;
    return fixedFields(client, Exact, &R::window, &R::x, &R::y, &R::width, &R::height);
}

int SProcCopyArea(ClientPtr client)
{
    using R = xCopyAreaReq;
    return fixedFields(client, Exact, &R::srcDrawable, &R::dstDrawable, &R::gc, &R::srcX, &R::srcY,
                       &R::dstX, &R::dstY, &R::width, &R::height);
}

int SProcCopyPlane(ClientPtr client)
{
    using R = xCopyPlaneReq;
    return fixedFields(client, Exact, &R::srcDrawable, &R::dstDrawable, &R::gc, &R::srcX, &R::srcY,
                       &R::dstX, &R::dstY, &R::width, &R::height, &R::bitPlane);
}

// Fits requests that have drawable and gc in these places followed by 16-bit data. Points,
// segments, rectangles and arcs consist of 16-bit members, so one swap of shorts covers them.
int SProcPoly(ClientPtr client)
{
    using R = xPolyPointReq;
    return fieldsAndList<uint16_t>(client, &R::drawable, &R::gc);
}

// Has its own layout because shape and coordinate mode sit between gc and the points. Both are
// bytes, so they are not listed, but they move the start of the tail.
int SProcFillPoly(ClientPtr client)
{
    using R = xFillPolyReq;
    return fieldsAndList<uint16_t>(client, &R::drawable, &R::gc);
}

// The image data is left alone: in the protocol, clients send it in the server's image byte order,
// whatever order they use for the fields.
int SProcPutImage(ClientPtr client)
{
    using R = xPutImageReq;
    return fixedFields(client, AtLeast, &R::drawable, &R::gc, &R::width, &R::height, &R::dstX, &R::dstY);
}

int SProcGetImage(ClientPtr client)
{
    using R = xGetImageReq;
    return fixedFields(client, Exact, &R::drawable, &R::x, &R::y, &R::width, &R::height, &R::planeMask);
}

// The text items are left as bytes. Font ids embedded among them have a fixed byte order in the
// protocol, and 16-bit characters are defined as two separate bytes.
int SProcPolyText(ClientPtr client)
{
    using R = xPolyTextReq;
    return fixedFields(client, AtLeast, &R::drawable, &R::gc, &R::x, &R::y);
}

int SProcImageText(ClientPtr client)
{
    using R = xImageTextReq;
    return fixedFields(client, AtLeast, &R::drawable, &R::gc, &R::x, &R::y);
}

int SProcCreateColormap(ClientPtr client)
{
    using R = xCreateColormapReq;
    return fixedFields(client, Exact, &R::mid, &R::window, &R::visual);
}

int SProcCopyColormapAndFree(ClientPtr client)
{
    using R = xCopyColormapAndFreeReq;
    return fixedFields(client, Exact, &R::mid, &R::srcCmap);
}

int SProcAllocColor(ClientPtr client)
{
    using R = xAllocColorReq;
    return fixedFields(client, Exact, &R::cmap, &R::red, &R::green, &R::blue);
}

int SProcAllocNamedColor(ClientPtr client)
{
    using R = xAllocNamedColorReq;
    return fixedFields(client, AtLeast, &R::cmap, &R::nbytes);
}

int SProcAllocColorCells(ClientPtr client)
{
    using R = xAllocColorCellsReq;
    return fixedFields(client, Exact, &R::cmap, &R::colors, &R::planes);
}

int SProcAllocColorPlanes(ClientPtr client)
{
    using R = xAllocColorPlanesReq;
    return fixedFields(client, Exact, &R::cmap, &R::colors, &R::red, &R::green, &R::blue);
}

int SProcFreeColors(ClientPtr client)
{
    using R = xFreeColorsReq;
    return fieldsAndList<uint32_t>(client, &R::cmap, &R::planeMask);
}

int SProcStoreColors(ClientPtr client)
{
    using R = xStoreColorsReq;
    if (!lengthOk<R>(client, AtLeast))
        return BadLength;
    R *req = request<R>(client);
    swapField(req->cmap);
    // Only complete items are swapped; a trailing partial item is left.
    uint64_t items = (uint64_t(client->requestLength) * 4 - sizeof(R)) / sizeof(xColorItem);
    // An xColorItem mixes a 32-bit pixel, 16-bit colours and byte members, so neither width of
    // swapTail fits and the items are swapped one by one. With an 8-byte fixed part, 8 units give
    // (32 - 8) / 12 = 2 items.
    auto *item = reinterpret_cast<xColorItem *>(req + 1);
    for (uint64_t i = 0; i < items; ++i)
        SwapColorItem(item + i);
    return callHandler(client);
}

int SProcStoreNamedColor(ClientPtr client)
{
    using R = xStoreNamedColorReq;
    return fixedFields(client, AtLeast, &R::cmap, &R::pixel, &R::nbytes);
}

int SProcQueryColors(ClientPtr client)
{
    return fieldsAndList<uint32_t>(client, &xQueryColorsReq::cmap);
}

int SProcLookupColor(ClientPtr client)
{
    using R = xLookupColorReq;
    return fixedFields(client, AtLeast, &R::cmap, &R::nbytes);
}

int SProcCreateCursor(ClientPtr client)
{
    using R = xCreateCursorReq;
    return fixedFields(client, Exact, &R::cid, &R::source, &R::mask, &R::foreRed, &R::foreGreen,
                       &R::foreBlue, &R::backRed, &R::backGreen, &R::backBlue, &R::x, &R::y);
}

int SProcCreateGlyphCursor(ClientPtr client)
{
    using R = xCreateGlyphCursorReq;
    return fixedFields(client, Exact, &R::cid, &R::source, &R::mask, &R::sourceChar, &R::maskChar,
                       &R::foreRed, &R::foreGreen, &R::foreBlue, &R::backRed, &R::backGreen, &R::backBlue);
}

int SProcRecolorCursor(ClientPtr client)
{
    using R = xRecolorCursorReq;
    return fixedFields(client, Exact, &R::cursor, &R::foreRed, &R::foreGreen, &R::foreBlue, &R::backRed,
                       &R::backGreen, &R::backBlue);
}

int SProcQueryBestSize(ClientPtr client)
{
    using R = xQueryBestSizeReq;
    return fixedFields(client, Exact, &R::drawable, &R::width, &R::height);
}

int SProcQueryExtension(ClientPtr client)
{
    return fixedFields(client, AtLeast, &xQueryExtensionReq::nbytes);
}

// R is named explicitly because there is no member pointer to deduce it from: the counts in the
// fixed part are bytes. Only the 32-bit keysyms in the tail need swapping.
int SProcChangeKeyboardMapping(ClientPtr client)
{
    using R = xChangeKeyboardMappingReq;
    return fieldsAndList<uint32_t, R>(client);
}

// The protocol sends each control value in a full 4-byte slot, even values of 8 bits, so the tail
// is swapped as 32-bit values.
int SProcChangeKeyboardControl(ClientPtr client)
{
    return fieldsAndList<uint32_t>(client, &xChangeKeyboardControlReq::mask);
}

int SProcChangePointerControl(ClientPtr client)
{
    using R = xChangePointerControlReq;
    return fixedFields(client, Exact, &R::accelNum, &R::accelDenum, &R::threshold);
}

int SProcSetScreenSaver(ClientPtr client)
{
    using R = xSetScreenSaverReq;
    return fixedFields(client, Exact, &R::timeout, &R::interval);
}

// hostLength is the one 16-bit member here; the address behind it is a string of bytes and keeps
// its order.
int SProcChangeHosts(ClientPtr client)
{
    return fixedFields(client, AtLeast, &xChangeHostsReq::hostLength);
}

int SProcRotateProperties(ClientPtr client)
{
    using R = xRotatePropertiesReq;
    return fieldsAndList<uint32_t>(client, &R::window, &R::nAtoms, &R::nPositions);
}

} // extern "C"
