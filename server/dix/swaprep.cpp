// Swapped replies and events for clients of the other byte order.
#include <string.h>

#include "dix/swap.h"
#include "dix/swap_field.h"
#include "os/osapi.h"

using vantor::swapField;

// Common path of most reply writers: swaps the sequence number and then each listed field in the
// caller's buffer, and writes size bytes from there. Reply is deduced from the member pointers, so
// a list may name fields of one reply type only. A field left out goes out in server order, and
// one listed twice would be swapped back. The caller must take any value it still needs from the
// reply before calling.
template <class Reply, class... Fields>
static void swapAndWrite(ClientPtr client, int size, void *data, Fields Reply::*...fields)
{
    auto *reply = static_cast<Reply *>(data);
    swapField(reply->sequenceNumber);
    (swapField(reply->*fields), ...);
    WriteToClient(client, size, data);
}

extern "C" {

// Without member pointers there is nothing to deduce the type from, so it is named explicitly.
// Just the sequence number is swapped, which suits replies whose other bytes carry no multi-byte
// value.
void SGenericReply(ClientPtr client, int size, void *reply)
{
    swapAndWrite<xGenericReply>(client, size, reply);
}

// This reply is longer than the basic 32 bytes, so its length is non-zero and must be swapped too.
// The map state, gravities and flags are single bytes.
void SGetWindowAttributesReply(ClientPtr client, int size, void *reply)
{
    using R = xGetWindowAttributesReply;
    swapAndWrite(client, size, reply, &R::length, &R::visualID, &R::c_class, &R::backingBitPlanes,
                 &R::backingPixel, &R::colormap, &R::allEventMasks, &R::yourEventMask,
                 &R::doNotPropagateMask);
}

// The length is not listed because the protocol fixes it at 0 for this reply, and zero reads the
// same in both orders. The same holds for the other fixed 32-byte replies below. The depth is a
// single byte.
void SGetGeometryReply(ClientPtr client, int size, void *reply)
{
    using R = xGetGeometryReply;
    swapAndWrite(client, size, reply, &R::root, &R::x, &R::y, &R::width, &R::height, &R::borderWidth);
}

// Handles the header alone; the child window IDs are a list of 32-bit values, the kind that
// Swap32Write and CopySwap32Write swap.
void SQueryTreeReply(ClientPtr client, int size, void *reply)
{
    using R = xQueryTreeReply;
    swapAndWrite(client, size, reply, &R::length, &R::root, &R::parent, &R::nChildren);
}

// An atom of 0 (None) is unaffected by the swap.
void SInternAtomReply(ClientPtr client, int size, void *reply)
{
    swapAndWrite(client, size, reply, &xInternAtomReply::atom);
}

// The name itself is a byte string and keeps its order.
void SGetAtomNameReply(ClientPtr client, int size, void *reply)
{
    using R = xGetAtomNameReply;
    swapAndWrite(client, size, reply, &R::length, &R::nameLength);
}

// The format is a single byte. The property value is not touched here, since how it must be
// swapped depends on that format: 8-bit data not at all, 16-bit and 32-bit data by element.
void SGetPropertyReply(ClientPtr client, int size, void *reply)
{
    using R = xGetPropertyReply;
    swapAndWrite(client, size, reply, &R::length, &R::propertyType, &R::bytesAfter, &R::nItems);
}

// The atoms that follow the header are 32-bit values and are not swapped here.
void SListPropertiesReply(ClientPtr client, int size, void *reply)
{
    using R = xListPropertiesReply;
    swapAndWrite(client, size, reply, &R::length, &R::nProperties);
}

void SGetSelectionOwnerReply(ClientPtr client, int size, void *reply)
{
    swapAndWrite(client, size, reply, &xGetSelectionOwnerReply::owner);
}

// Coordinates are signed 16-bit values; swapField moves their raw bytes, so negative positions
// survive unchanged for the client.
void SQueryPointerReply(ClientPtr client, int size, void *reply)
{
    using R = xQueryPointerReply;
    swapAndWrite(client, size, reply, &R::root, &R::child, &R::rootX, &R::rootY, &R::winX, &R::winY,
                 &R::mask);
}

// Covers the header; a list of xTimecoord records is what SwapTimeCoordWrite swaps.
void SGetMotionEventsReply(ClientPtr client, int size, void *reply)
{
    using R = xGetMotionEventsReply;
    swapAndWrite(client, size, reply, &R::length, &R::nEvents);
}

// The same-screen flag is a single byte and needs no entry in the list.
void STranslateCoordsReply(ClientPtr client, int size, void *reply)
{
    using R = xTranslateCoordsReply;
    swapAndWrite(client, size, reply, &R::child, &R::dstX, &R::dstY);
}

// The revert-to value is a single byte, which leaves the focus window as the one field to list.
void SGetInputFocusReply(ClientPtr client, int size, void *reply)
{
    swapAndWrite(client, size, reply, &xGetInputFocusReply::focus);
}

// The key map is a bit vector of 32 bytes indexed by key code, so its bytes must keep their order.
// The reply is longer than 32 bytes, hence the length.
void SQueryKeymapReply(ClientPtr client, int size, void *reply)
{
    swapAndWrite(client, size, reply, &xQueryKeymapReply::length);
}

// Unlike most replies, the variable part is swapped here together with the header. The buffer must
// therefore hold the properties and all character metrics directly behind the fixed part.
void SQueryFontReply(ClientPtr client, int size, void *reply)
{
    SwapFontReply(static_cast<xQueryFontReply *>(reply), TRUE);
    WriteToClient(client, size, reply);
}

// The overall width and bearings are 32-bit fields while the font ascent and descent are 16-bit;
// both kinds can stand in one list because each field is swapped by its own width.
void SQueryTextExtentsReply(ClientPtr client, int size, void *reply)
{
    using R = xQueryTextExtentsReply;
    swapAndWrite(client, size, reply, &R::fontAscent, &R::fontDescent, &R::overallAscent,
                 &R::overallDescent, &R::overallWidth, &R::overallLeft, &R::overallRight);
}

// The names that follow are strings with one-byte lengths and need no swap.
void SListFontsReply(ClientPtr client, int size, void *reply)
{
    using R = xListFontsReply;
    swapAndWrite(client, size, reply, &R::length, &R::nFonts);
}

void SListFontsWithInfoReply(ClientPtr client, int size, void *reply)
{
    // The hint field sits where QueryFont has its character-info count.
    static_assert(sizeof(xListFontsWithInfoReply) == sizeof(xQueryFontReply));
    // FALSE keeps the hint from being taken for a number of metrics: a hint of 50 would otherwise
    // make the loop swap 50 records that this reply does not carry. The properties are still
    // swapped.
    SwapFontReply(static_cast<xQueryFontReply *>(reply), FALSE);
    WriteToClient(client, size, reply);
}

void SGetFontPathReply(ClientPtr client, int size, void *reply)
{
    using R = xGetFontPathReply;
    swapAndWrite(client, size, reply, &R::length, &R::nPaths);
}

// Image data is not swapped here; the reply header carries the visual ID and the length as its
// multi-byte values.
void SGetImageReply(ClientPtr client, int size, void *reply)
{
    using R = xGetImageReply;
    swapAndWrite(client, size, reply, &R::length, &R::visual);
}

void SListInstalledColormapsReply(ClientPtr client, int size, void *reply)
{
    using R = xListInstalledColormapsReply;
    swapAndWrite(client, size, reply, &R::length, &R::nColormaps);
}

// The three colour values are 16-bit fields and the pixel is a 32-bit one.
void SAllocColorReply(ClientPtr client, int size, void *reply)
{
    using R = xAllocColorReply;
    swapAndWrite(client, size, reply, &R::red, &R::green, &R::blue, &R::pixel);
}

// Both the exact colour and the one the screen provides are returned, so two sets of 16-bit values
// are listed.
void SAllocNamedColorReply(ClientPtr client, int size, void *reply)
{
    using R = xAllocNamedColorReply;
    swapAndWrite(client, size, reply, &R::pixel, &R::exactRed, &R::exactGreen, &R::exactBlue,
                 &R::screenRed, &R::screenGreen, &R::screenBlue);
}

// The pixels and masks behind the header are one run of 32-bit values and are left for a list
// writer.
void SAllocColorCellsReply(ClientPtr client, int size, void *reply)
{
    using R = xAllocColorCellsReply;
    swapAndWrite(client, size, reply, &R::length, &R::nPixels, &R::nMasks);
}

// The masks are part of the fixed reply and are swapped here, unlike the pixel list that follows
// it.
void SAllocColorPlanesReply(ClientPtr client, int size, void *reply)
{
    using R = xAllocColorPlanesReply;
    swapAndWrite(client, size, reply, &R::length, &R::nPixels, &R::redMask, &R::greenMask, &R::blueMask);
}

// Covers the header; the colours are xrgb records, which SQColorsExtend swaps.
void SQueryColorsReply(ClientPtr client, int size, void *reply)
{
    using R = xQueryColorsReply;
    swapAndWrite(client, size, reply, &R::length, &R::nColors);
}

void SLookupColorReply(ClientPtr client, int size, void *reply)
{
    using R = xLookupColorReply;
    swapAndWrite(client, size, reply, &R::exactRed, &R::exactGreen, &R::exactBlue, &R::screenRed,
                 &R::screenGreen, &R::screenBlue);
}

void SQueryBestSizeReply(ClientPtr client, int size, void *reply)
{
    using R = xQueryBestSizeReply;
    swapAndWrite(client, size, reply, &R::width, &R::height);
}

// The number of extensions is a single byte and the names are byte strings, so the length is the
// one further field.
void SListExtensionsReply(ClientPtr client, int size, void *reply)
{
    swapAndWrite(client, size, reply, &xListExtensionsReply::length);
}

// The keysyms per key code are counted in a single byte. The keysyms themselves are 32-bit values
// outside the reach of this function.
void SGetKeyboardMappingReply(ClientPtr client, int size, void *reply)
{
    swapAndWrite(client, size, reply, &xGetKeyboardMappingReply::length);
}

// Key click and bell percentages are single bytes, and the auto-repeat map is a bit vector that
// must keep its byte order.
void SGetKeyboardControlReply(ClientPtr client, int size, void *reply)
{
    using R = xGetKeyboardControlReply;
    swapAndWrite(client, size, reply, &R::length, &R::ledMask, &R::bellPitch, &R::bellDuration);
}

void SGetPointerControlReply(ClientPtr client, int size, void *reply)
{
    using R = xGetPointerControlReply;
    swapAndWrite(client, size, reply, &R::accelNumerator, &R::accelDenominator, &R::threshold);
}

// The blanking and exposure preferences are single bytes.
void SGetScreenSaverReply(ClientPtr client, int size, void *reply)
{
    using R = xGetScreenSaverReply;
    swapAndWrite(client, size, reply, &R::timeout, &R::interval);
}

// Covers the header; the entries have their own length fields, which SLHostsExtend swaps.
void SListHostsReply(ClientPtr client, int size, void *reply)
{
    using R = xListHostsReply;
    swapAndWrite(client, size, reply, &R::length, &R::nHosts);
}

// The map has one byte per button and its element count is a byte too, so neither changes.
void SGetPointerMappingReply(ClientPtr client, int size, void *reply)
{
    swapAndWrite(client, size, reply, &xGetPointerMappingReply::length);
}

// Key codes are single bytes, as is the number of keys per modifier.
void SGetModifierMappingReply(ClientPtr client, int size, void *reply)
{
    swapAndWrite(client, size, reply, &xGetModifierMappingReply::length);
}

// ---- Events: the source stays unchanged, the destination gets the copy ----

void SErrorEvent(xError *from, xError *to)
{
    *to = *from;
    swapField(to->sequenceNumber);
    swapField(to->resourceID);
    swapField(to->minorCode);
}

// Serves the key, button and motion events, which share one layout. The key code or button in the
// detail byte and the same-screen flag stay as copied.
void SKeyButtonPtrEvent(xEvent *from, xEvent *to)
{
    *to = *from;
    swapField(to->u.u.sequenceNumber);
    // A reference into the destination, so the swaps below change the copy and not the source. The
    // other event procedures use their references in the same way.
    auto &k = to->u.keyButtonPointer;
    swapField(k.time);
    swapField(k.root);
    swapField(k.event);
    swapField(k.child);
    swapField(k.rootX);
    swapField(k.rootY);
    swapField(k.eventX);
    swapField(k.eventY);
    swapField(k.state);
}

// The mode and the flags byte at the end are covered by the copy.
void SEnterLeaveEvent(xEvent *from, xEvent *to)
{
    *to = *from;
    swapField(to->u.u.sequenceNumber);
    auto &e = to->u.enterLeave;
    swapField(e.time);
    swapField(e.root);
    swapField(e.event);
    swapField(e.child);
    swapField(e.rootX);
    swapField(e.rootY);
    swapField(e.eventX);
    swapField(e.eventY);
    swapField(e.state);
}

// The mode is a single byte, so besides the sequence number just the window needs a swap.
void SFocusEvent(xEvent *from, xEvent *to)
{
    *to = *from;
    swapField(to->u.u.sequenceNumber);
    swapField(to->u.focus.window);
}

// This event has no sequence number: the bytes after the type are the key map itself. Swapping
// where other events keep their sequence number would exchange the bits of two groups of keys.
void SKeymapNotifyEvent(xEvent *from, xEvent *to)
{
    *to = *from;
}

void SExposeEvent(xEvent *from, xEvent *to)
{
    *to = *from;
    swapField(to->u.u.sequenceNumber);
    auto &e = to->u.expose;
    swapField(e.window);
    swapField(e.x);
    swapField(e.y);
    swapField(e.width);
    swapField(e.height);
    swapField(e.count);
}

// The major opcode is a single byte, while the minor one is 16 bits wide and must be swapped.
void SGraphicsExposureEvent(xEvent *from, xEvent *to)
{
    *to = *from;
    swapField(to->u.u.sequenceNumber);
    auto &e = to->u.graphicsExposure;
    swapField(e.drawable);
    swapField(e.x);
    swapField(e.y);
    swapField(e.width);
    swapField(e.height);
    swapField(e.minorEvent);
    swapField(e.count);
}

// As in SGraphicsExposureEvent, the major opcode needs no swap but the minor one does.
void SNoExposureEvent(xEvent *from, xEvent *to)
{
    *to = *from;
    swapField(to->u.u.sequenceNumber);
    swapField(to->u.noExposure.drawable);
    swapField(to->u.noExposure.minorEvent);
}

void SVisibilityEvent(xEvent *from, xEvent *to)
{
    *to = *from;
    swapField(to->u.u.sequenceNumber);
    swapField(to->u.visibility.window);
}

// The override flag is a single byte, already right after the copy.
void SCreateNotifyEvent(xEvent *from, xEvent *to)
{
    *to = *from;
    swapField(to->u.u.sequenceNumber);
    auto &e = to->u.createNotify;
    swapField(e.parent);
    swapField(e.window);
    swapField(e.x);
    swapField(e.y);
    swapField(e.width);
    swapField(e.height);
    swapField(e.borderWidth);
}

void SDestroyNotifyEvent(xEvent *from, xEvent *to)
{
    *to = *from;
    swapField(to->u.u.sequenceNumber);
    swapField(to->u.destroyNotify.event);
    swapField(to->u.destroyNotify.window);
}

void SUnmapNotifyEvent(xEvent *from, xEvent *to)
{
    *to = *from;
    swapField(to->u.u.sequenceNumber);
    swapField(to->u.unmapNotify.event);
    swapField(to->u.unmapNotify.window);
}

// The override flag is carried over by the copy.
void SMapNotifyEvent(xEvent *from, xEvent *to)
{
    *to = *from;
    swapField(to->u.u.sequenceNumber);
    swapField(to->u.mapNotify.event);
    swapField(to->u.mapNotify.window);
}

void SMapRequestEvent(xEvent *from, xEvent *to)
{
    *to = *from;
    swapField(to->u.u.sequenceNumber);
    swapField(to->u.mapRequest.parent);
    swapField(to->u.mapRequest.window);
}

void SReparentEvent(xEvent *from, xEvent *to)
{
    *to = *from;
    swapField(to->u.u.sequenceNumber);
    auto &e = to->u.reparent;
    swapField(e.event);
    swapField(e.window);
    swapField(e.parent);
    swapField(e.x);
    swapField(e.y);
}

// An aboveSibling of 0 (None) reads the same after the swap.
void SConfigureNotifyEvent(xEvent *from, xEvent *to)
{
    *to = *from;
    swapField(to->u.u.sequenceNumber);
    auto &e = to->u.configureNotify;
    swapField(e.event);
    swapField(e.window);
    swapField(e.aboveSibling);
    swapField(e.x);
    swapField(e.y);
    swapField(e.width);
    swapField(e.height);
    swapField(e.borderWidth);
}

// The stacking mode travels in the detail byte. The value mask is a 16-bit field telling which of
// the values were requested, so it must be swapped along with them.
void SConfigureRequestEvent(xEvent *from, xEvent *to)
{
    *to = *from;
    swapField(to->u.u.sequenceNumber);
    auto &e = to->u.configureRequest;
    swapField(e.parent);
    swapField(e.window);
    swapField(e.sibling);
    swapField(e.x);
    swapField(e.y);
    swapField(e.width);
    swapField(e.height);
    swapField(e.borderWidth);
    swapField(e.valueMask);
}

void SGravityEvent(xEvent *from, xEvent *to)
{
    *to = *from;
    swapField(to->u.u.sequenceNumber);
    auto &e = to->u.gravity;
    swapField(e.event);
    swapField(e.window);
    swapField(e.x);
    swapField(e.y);
}

void SResizeRequestEvent(xEvent *from, xEvent *to)
{
    *to = *from;
    swapField(to->u.u.sequenceNumber);
    auto &e = to->u.resizeRequest;
    swapField(e.window);
    swapField(e.width);
    swapField(e.height);
}

// The parent field is swapped as well, which lets one procedure serve both the notify and the
// request form; the place is a single byte.
void SCirculateEvent(xEvent *from, xEvent *to)
{
    *to = *from;
    swapField(to->u.u.sequenceNumber);
    swapField(to->u.circulate.event);
    swapField(to->u.circulate.window);
    swapField(to->u.circulate.parent);
}

// The state (new value or deleted) is a single byte.
void SPropertyEvent(xEvent *from, xEvent *to)
{
    *to = *from;
    swapField(to->u.u.sequenceNumber);
    swapField(to->u.property.window);
    swapField(to->u.property.atom);
    swapField(to->u.property.time);
}

void SSelectionClearEvent(xEvent *from, xEvent *to)
{
    *to = *from;
    swapField(to->u.u.sequenceNumber);
    swapField(to->u.selectionClear.time);
    swapField(to->u.selectionClear.window);
    swapField(to->u.selectionClear.atom);
}

// Time comes before the window IDs and atoms, but all six are 32-bit fields. A property of 0
// (None) keeps its meaning.
void SSelectionRequestEvent(xEvent *from, xEvent *to)
{
    *to = *from;
    swapField(to->u.u.sequenceNumber);
    auto &e = to->u.selectionRequest;
    swapField(e.time);
    swapField(e.owner);
    swapField(e.requestor);
    swapField(e.selection);
    swapField(e.target);
    swapField(e.property);
}

void SSelectionNotifyEvent(xEvent *from, xEvent *to)
{
    *to = *from;
    swapField(to->u.u.sequenceNumber);
    auto &e = to->u.selectionNotify;
    swapField(e.time);
    swapField(e.requestor);
    swapField(e.selection);
    swapField(e.target);
    swapField(e.property);
}

// The new and state members are single bytes and stay as copied.
void SColormapEvent(xEvent *from, xEvent *to)
{
    *to = *from;
    swapField(to->u.u.sequenceNumber);
    swapField(to->u.colormap.window);
    swapField(to->u.colormap.colormap);
}

// Swaps the data by the format the sender declared, since the server cannot otherwise know the
// element width. Source and destination must be separate buffers, as memcpy does not allow
// overlap.
void SClientMessageEvent(xEvent *from, xEvent *to)
{
    // Only the header is carried over; the data bytes follow the format.
    memcpy(to, from, 12);
    // The first 12 bytes hold the type, format and sequence number (4 bytes), the window (4) and
    // the message type atom (4); the remaining 20 of the 32 bytes are the data.
    swapField(to->u.u.sequenceNumber);
    swapField(to->u.clientMessage.window);
    swapField(to->u.clientMessage.u.l.type);
    const char *data = reinterpret_cast<const char *>(from) + 12;
    char *out = reinterpret_cast<char *>(to) + 12;
    // The format is in the detail byte, a single byte that reads the same in either order.
    switch (from->u.u.detail) {
    case 8:
        memcpy(out, data, 20);
        break;
    case 16:
        memcpy(out, data, 20);
        // 20 bytes make ten 16-bit values. The swap runs on the copy, after the memcpy, so the
        // source keeps its order.
        SwapShorts(reinterpret_cast<uint16_t *>(out), 10);
        break;
    case 32:
        memcpy(out, data, 20);
        // The same 20 bytes make five 32-bit values.
        SwapLongs(reinterpret_cast<uint32_t *>(out), 5);
        break;
    default:
        break;
    }
}

// The request kind, first key code and count are single bytes, so nothing beyond the sequence
// number is swapped.
void SMappingEvent(xEvent *from, xEvent *to)
{
    *to = *from;
    swapField(to->u.u.sequenceNumber);
}

} // extern "C"
