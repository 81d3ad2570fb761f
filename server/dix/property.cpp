// Window properties: the property list of a window, the five request
// handlers and the store and delete operations. Sizes and offsets from
// clients are computed in 64 bits before anything is allocated or read.
#include <string.h>

#include "dix/window.h"
#include "dix/events.h"
#include "dix/property.h"
#include "dix/request_reply.h"
#include "dix/stubs.h"
#include "dix/swap.h"
#include "vantor/atom.h"
#include "vantor/hooks.h"
#include "vantor/os.h"

namespace {

// The largest property value kept, in bytes: what one allocation can take.
constexpr uint64_t kMaxPropertyBytes = 0x7FFFFFF0;

// Returns a reference to the list head itself, so callers can assign through it. The window must
// already have its optional record.
PropertyRecord *&userProps(WindowRecord *pWin)
{
    return reinterpret_cast<PropertyRecord *&>(pWin->optional->userProps);
}

// A null result covers both a missing optional record and an absent name. A non-null result
// therefore proves that pWin->optional exists, which unlinkProperty relies on.
PropertyRecord *findProperty(WindowRecord *pWin, Atom name)
{
    if (!pWin->optional)
        return nullptr;
    for (PropertyRecord *p = userProps(pWin); p; p = p->next)
        if (p->propertyName == name)
            return p;
    return nullptr;
}

// The stored size counts units of the format, not bytes: 5 units of format 16 are 10 bytes.
// Widening before the multiplication keeps the product from wrapping at 32 bits.
uint64_t byteSize(const PropertyRecord *p)
{
    return uint64_t(p->size) * uint64_t(p->format / 8);
}

// Stamps the event with currentTime as it stands, which is why the request handlers that can reach
// this call UpdateCurrentTime first.
void notifyProperty(WindowRecord *pWin, Atom name, int state)
{
    xEvent event{};
    event.u.u.type = PropertyNotify;
    event.u.property.window = pWin->drawable.id;
    event.u.property.atom = name;
    event.u.property.time = currentTime.milliseconds;
    event.u.property.state = static_cast<BYTE>(state);
    DeliverEvents(pWin, &event, 1, nullptr);
}

void freeProperty(PropertyRecord *p)
{
    Xfree(p->data);
    Xfree(p);
}

// Unlinks the property; a window left without properties may lose its
// optional record.
void unlinkProperty(WindowRecord *pWin, PropertyRecord *target)
{
    // Walking the address of each link lets the head and a middle entry be removed by the same
    // assignment. The target must be on this window's list, since the loop has no check for its
    // end. The record is not freed here.
    PropertyRecord **link = &userProps(pWin);
    while (*link != target)
        link = &(*link)->next;
    *link = target->next;
    if (!userProps(pWin))
        CheckWindowOptionalNeed(pWin);
}

// A copy of bytes bytes; null data for an empty value.
bool copyValue(const void *value, uint64_t bytes, void **out)
{
    *out = nullptr;
    // An empty value succeeds with null data, so callers must test the returned bool and not the
    // pointer.
    if (!bytes)
        return true;
    *out = Xalloc(static_cast<long>(bytes));
    if (!*out)
        return false;
    memcpy(*out, value, size_t(bytes));
    return true;
}

// Creates, replaces or extends a property. Mode matters only when the property already exists:
// appending or prepending to an absent one simply creates it. New data is allocated before the old
// data is released, so a failed allocation leaves the existing value intact.
int storeProperty(WindowRecord *pWin, Atom property, Atom type, int format, int mode, uint64_t count,
                  const void *value, bool sendEvent)
{
    const uint64_t bytes = count * uint64_t(format / 8);
    if (bytes > kMaxPropertyBytes)
        return BadAlloc;
    PropertyRecord *p = findProperty(pWin, property);
    if (!p) {
        if (!pWin->optional && !MakeWindowOptional(pWin))
            return BadAlloc;
        p = static_cast<PropertyRecord *>(Xcalloc(sizeof(PropertyRecord)));
        if (!p)
            return BadAlloc;
        if (!copyValue(value, bytes, &p->data)) {
            Xfree(p);
            return BadAlloc;
        }
        // The record is linked at the head only once its value has been copied, so the list never
        // holds a half-built property.
        p->propertyName = property;
        p->type = type;
        p->format = static_cast<int16_t>(format);
        p->size = static_cast<uint32_t>(count);
        p->next = userProps(pWin);
        userProps(pWin) = p;
    } else if (mode == PropModeReplace) {
        void *data;
        if (!copyValue(value, bytes, &data))
            return BadAlloc;
        Xfree(p->data);
        p->data = data;
        p->type = type;
        p->format = static_cast<int16_t>(format);
        p->size = static_cast<uint32_t>(count);
    } else {
        // Extending keeps the existing format and type, so both must match. Otherwise the joined
        // bytes would mix units of different widths or meanings.
        if (format != p->format || type != p->type)
            return BadMatch;
        // Adding zero units leaves the data alone but still reaches the event below.
        if (count) {
            const uint64_t old = byteSize(p);
            if (old + bytes > kMaxPropertyBytes)
                return BadAlloc;
            auto *data = static_cast<uint8_t *>(Xalloc(static_cast<long>(old + bytes)));
            if (!data)
                return BadAlloc;
            // Both branches fill a fresh block of old + bytes. With 4 old bytes and 2 new ones,
            // appending writes the new bytes at offset 4, while prepending writes them at 0 and
            // moves the old ones to offset 2.
            if (mode == PropModeAppend) {
                memcpy(data, p->data, size_t(old));
                memcpy(data + old, value, size_t(bytes));
            } else {
                memcpy(data, value, size_t(bytes));
                memcpy(data + bytes, p->data, size_t(old));
            }
            Xfree(p->data);
            p->data = data;
            p->size += static_cast<uint32_t>(count);
        }
    }
    if (sendEvent)
        notifyProperty(pWin, property, PropertyNewValue);
    return Success;
}

void writePropertyData(ClientPtr client, int format, uint32_t length, void *data)
{
    if (!length)
        return;
    // The swap routine must match the unit width and be set before the write. Single bytes have no
    // order to swap, so format 8 clears whatever routine an earlier reply left behind.
    if (format == 16)
        client->replySwapProc = CopySwap16Write;
    else if (format == 32)
        client->replySwapProc = CopySwap32Write;
    else
        client->replySwapProc = nullptr;
    dixWriteReplyData(client, static_cast<int>(length), data);
}

} // namespace

extern "C" {

int ChangeWindowProperty(WindowRecord *pWin, Atom property, Atom type, int format, int mode, unsigned long count,
                         void *value, int sendEvent)
{
    return storeProperty(pWin, property, type, format, mode, count, value, sendEvent);
}

// Deleting an absent property succeeds without an event. Otherwise the record is off the list
// before the event goes out and is freed last, so a lookup during delivery no longer finds it.
int DeleteProperty(WindowRecord *pWin, Atom propName)
{
    PropertyRecord *p = findProperty(pWin, propName);
    if (!p)
        return Success;
    unlinkProperty(pWin, p);
    notifyProperty(pWin, propName, PropertyDelete);
    freeProperty(p);
    return Success;
}

void DeleteAllWindowProperties(WindowRecord *pWin)
{
    if (!pWin->optional)
        return;
    PropertyRecord *p = userProps(pWin);
    // The whole list is detached before the first event, so lookups made during delivery see a
    // window with no properties.
    userProps(pWin) = nullptr;
    while (p) {
        // The next pointer has to be read before freeProperty releases the record that holds it.
        PropertyRecord *next = p->next;
        notifyProperty(pWin, p->propertyName, PropertyDelete);
        freeProperty(p);
        p = next;
    }
}

int ProcChangeProperty(ClientPtr client)
{
    const auto *req = static_cast<const xChangePropertyReq *>(client->requestBuffer);
    // This first test only makes the fixed fields readable. The exact length depends on nUnits and
    // format, so it is checked once those are known to be valid.
    if (client->requestLength < sizeof(xChangePropertyReq) / 4)
        return BadLength;
    UpdateCurrentTime();
    if (req->mode != PropModeReplace && req->mode != PropModePrepend && req->mode != PropModeAppend) {
        client->errorValue = req->mode;
        return BadValue;
    }
    const int format = req->format;
    if (format != 8 && format != 16 && format != 32) {
        client->errorValue = static_cast<XID>(format);
        return BadValue;
    }
    const uint64_t count = req->nUnits;
    const uint64_t bytes = count * uint64_t(format / 8);
    // Request length is in four-byte words and the data is padded up to one. Three units of format
    // 16 are 6 bytes, and (6 + 3) / 4 gives 2 words after the fixed part.
    if (count > 0x3FFFFFF9 || client->requestLength != (sizeof(xChangePropertyReq) + bytes + 3) / 4)
        return BadLength;
    WindowRecord *pWin = SecurityLookupWindow(req->window, client, SecurityWriteAccess);
    if (!pWin)
        return BadWindow;
    if (!ValidAtom(req->property)) {
        client->errorValue = req->property;
        return BadAtom;
    }
    if (!ValidAtom(req->type)) {
        client->errorValue = req->type;
        return BadAtom;
    }
    switch (SecurityCheckPropertyAccess(client, pWin, req->property, SecurityWriteAccess)) {
    case SecurityErrorOperation:
        client->errorValue = req->property;
        return BadAtom;
    // An ignored write looks like success to the client: nothing is stored, and neither an error
    // nor an event follows.
    case SecurityIgnoreOperation:
        return client->noClientException;
    }
    // The value starts directly behind the fixed part of the request. storeProperty copies it, so
    // the property keeps no pointer into the request buffer.
    int err = storeProperty(pWin, req->property, req->type, format, req->mode, count, req + 1, true);
    if (err != Success)
        return err;
    return client->noClientException;
}

// Returns a slice of a property and deletes the property if asked, but only when the type matched
// and the slice reaches the end of the value. Absent properties, ignored access and type
// mismatches are answered with an ordinary reply that carries no data.
int ProcGetProperty(ClientPtr client)
{
    const auto *req = static_cast<const xGetPropertyReq *>(client->requestBuffer);
    if (client->requestLength != sizeof(xGetPropertyReq) / 4)
        return BadLength;
    // Only a deletion can produce an event here, so a plain read has no need to refresh the time.
    if (req->c_delete)
        UpdateCurrentTime();
    WindowRecord *pWin = SecurityLookupWindow(req->window, client, SecurityReadAccess);
    if (!pWin)
        return BadWindow;
    if (!ValidAtom(req->property)) {
        client->errorValue = req->property;
        return BadAtom;
    }
    if (req->c_delete > 1) {
        client->errorValue = req->c_delete;
        return BadValue;
    }
    if (req->type != AnyPropertyType && !ValidAtom(req->type)) {
        client->errorValue = req->type;
        return BadAtom;
    }
    xGetPropertyReply reply{};
    reply.type = X_Reply;
    reply.sequenceNumber = static_cast<CARD16>(client->sequence);
    PropertyRecord *p = findProperty(pWin, req->property);
    if (!p) {
        reply.propertyType = None;
        dixWriteReply(client, sizeof(reply), &reply);
        return client->noClientException;
    }
    // Asking for deletion requires destroy access as well, even if the slice later turns out not
    // to reach the end.
    uint32_t access = SecurityReadAccess | (req->c_delete ? uint32_t(SecurityDestroyAccess) : 0u);
    switch (SecurityCheckPropertyAccess(client, pWin, req->property, access)) {
    case SecurityErrorOperation:
        client->errorValue = req->property;
        return BadAtom;
    // The reply gives the real format and type, while the zeroed fields report no items and no
    // bytes remaining.
    case SecurityIgnoreOperation:
        reply.format = static_cast<CARD8>(p->format);
        reply.propertyType = p->type;
        dixWriteReply(client, sizeof(reply), &reply);
        return client->noClientException;
    }
    const uint64_t n = byteSize(p);
    // On a type mismatch the client learns the actual type, the format and the full size in
    // bytesAfter. This returns ahead of the deletion code, so the property stays even if deletion
    // was requested.
    if (req->type != AnyPropertyType && req->type != p->type) {
        reply.format = static_cast<CARD8>(p->format);
        reply.propertyType = p->type;
        reply.bytesAfter = static_cast<CARD32>(n);
        dixWriteReply(client, sizeof(reply), &reply);
        return client->noClientException;
    }
    // Offset and length in 64 bits: a large long-length asks for the rest.
    const uint64_t start = uint64_t(req->longOffset) * 4;
    // An offset exactly at the end is allowed and yields an empty slice; only one past it is an
    // error.
    if (start > n) {
        client->errorValue = req->longOffset;
        return BadValue;
    }
    const uint64_t wanted = uint64_t(req->longLength) * 4;
    // With n = 10, longOffset 1 and longLength 1, start is 4, length is min(6, 4) = 4 and after is
    // 2, so a requested deletion would not happen yet.
    const uint64_t length = n - start < wanted ? n - start : wanted;
    const uint64_t after = n - start - length;
    if (req->c_delete && after == 0)
        notifyProperty(pWin, p->propertyName, PropertyDelete);
    reply.format = static_cast<CARD8>(p->format);
    // The reply length is in four-byte words, rounded up, while nItems counts units. Six bytes of
    // format 16 give length 2 and nItems 3.
    reply.length = static_cast<CARD32>((length + 3) / 4);
    reply.nItems = static_cast<CARD32>(length / uint64_t(p->format / 8));
    reply.propertyType = p->type;
    reply.bytesAfter = static_cast<CARD32>(after);
    dixWriteReply(client, sizeof(reply), &reply);
    writePropertyData(client, p->format, static_cast<uint32_t>(length), static_cast<uint8_t *>(p->data) + start);
    // The record is released only now because the reply data was written straight from p->data.
    if (req->c_delete && after == 0) {
        unlinkProperty(pWin, p);
        freeProperty(p);
    }
    return client->noClientException;
}

// Rotates names among the listed properties and leaves their values in place. Every atom is
// checked and looked up before the first rename, so any error or ignored access leaves all the
// names unchanged.
int ProcRotateProperties(ClientPtr client)
{
    const auto *req = static_cast<const xRotatePropertiesReq *>(client->requestBuffer);
    // The first comparison guards the second, which reads nAtoms from the request.
    if (client->requestLength < sizeof(xRotatePropertiesReq) / 4 ||
        client->requestLength != sizeof(xRotatePropertiesReq) / 4 + uint32_t(req->nAtoms))
        return BadLength;
    UpdateCurrentTime();
    WindowRecord *pWin = SecurityLookupWindow(req->window, client, SecurityWriteAccess);
    if (!pWin)
        return BadWindow;
    const int count = req->nAtoms;
    // Returning here also keeps the modulo by count below from dividing by zero.
    if (count == 0)
        return client->noClientException;
    const auto *atoms = reinterpret_cast<const CARD32 *>(req + 1);
    auto **props = static_cast<PropertyRecord **>(Xalloc(count * long(sizeof(PropertyRecord *))));
    if (!props)
        return BadAlloc;
    for (int i = 0; i < count; i++) {
        int answer = SecurityCheckPropertyAccess(client, pWin, atoms[i], SecurityReadAccess | SecurityWriteAccess);
        if (!ValidAtom(atoms[i]) || answer == SecurityErrorOperation) {
            Xfree(props);
            client->errorValue = atoms[i];
            return BadAtom;
        }
        if (answer == SecurityIgnoreOperation) {
            Xfree(props);
            return client->noClientException;
        }
        // A repeated atom would put the same record in props twice and leave two entries competing
        // for its new name.
        for (int j = 0; j < i; j++) {
            if (atoms[j] == atoms[i]) {
                Xfree(props);
                return BadMatch;
            }
        }
        // The records are remembered by pointer because lookups by name would go astray once
        // renaming starts.
        props[i] = findProperty(pWin, atoms[i]);
        if (!props[i]) {
            Xfree(props);
            return BadMatch;
        }
    }
    // The delta is reduced modulo the count first, so the index is never
    // negative whatever the delta.
    int delta = req->nPositions % count;
    // The remainder takes the sign of nPositions. With 3 atoms and -1 positions it is -1, which
    // becomes 2, so property 0 takes the name of atom 2, property 1 that of atom 0 and property 2
    // that of atom 1.
    if (delta < 0)
        delta += count;
    if (delta != 0) {
        for (int i = 0; i < count; i++) {
            // The event carries the name held before the rename. As the new names are the same
            // set, each listed atom is still announced once.
            notifyProperty(pWin, props[i]->propertyName, PropertyNewValue);
            props[i]->propertyName = atoms[(i + delta) % count];
        }
    }
    Xfree(props);
    return client->noClientException;
}

int ProcListProperties(ClientPtr client)
{
    const auto *req = static_cast<const xResourceReq *>(client->requestBuffer);
    if (client->requestLength != sizeof(xResourceReq) / 4)
        return BadLength;
    WindowRecord *pWin = SecurityLookupWindow(req->id, client, SecurityReadAccess);
    if (!pWin)
        return BadWindow;
    int count = 0;
    // Testing the optional record here is enough for the second walk too, since a nonzero count
    // means it exists.
    for (PropertyRecord *p = pWin->optional ? userProps(pWin) : nullptr; p; p = p->next)
        count++;
    Atom *names = nullptr;
    // The names are gathered before the reply header is written, so a failed allocation can still
    // be answered with BadAlloc.
    if (count) {
        names = static_cast<Atom *>(Xalloc(count * long(sizeof(Atom))));
        if (!names)
            return BadAlloc;
        int i = 0;
        for (PropertyRecord *p = userProps(pWin); p; p = p->next)
            names[i++] = p->propertyName;
    }
    xListPropertiesReply reply{};
    reply.type = X_Reply;
    reply.sequenceNumber = static_cast<CARD16>(client->sequence);
    reply.length = static_cast<CARD32>(count);
    reply.nProperties = static_cast<CARD16>(count);
    dixWriteReply(client, sizeof(reply), &reply);
    if (count) {
        // Atoms go out as 32-bit values, so the routine set here must swap them at that width.
        client->replySwapProc = Swap32Write;
        dixWriteReplyData(client, count * int(sizeof(Atom)), names);
    }
    Xfree(names);
    return client->noClientException;
}

int ProcDeleteProperty(ClientPtr client)
{
    const auto *req = static_cast<const xDeletePropertyReq *>(client->requestBuffer);
    if (client->requestLength != sizeof(xDeletePropertyReq) / 4)
        return BadLength;
    UpdateCurrentTime();
    WindowRecord *pWin = SecurityLookupWindow(req->window, client, SecurityWriteAccess);
    if (!pWin)
        return BadWindow;
    if (!ValidAtom(req->property)) {
        client->errorValue = req->property;
        return BadAtom;
    }
    // Deletion is checked against destroy access, although the window itself was looked up for
    // writing.
    switch (SecurityCheckPropertyAccess(client, pWin, req->property, SecurityDestroyAccess)) {
    case SecurityErrorOperation:
        client->errorValue = req->property;
        return BadAtom;
    case SecurityIgnoreOperation:
        return client->noClientException;
    }
    // The result can be dropped because DeleteProperty returns Success on each of its paths,
    // including for an absent property.
    DeleteProperty(pWin, req->property);
    return client->noClientException;
}

} // extern "C"
