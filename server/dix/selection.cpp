// The atom, selection and server-grab requests and the selection table.
#include <string.h>

#include "dix/dispatch.h"
#include "dix/events.h"
#include "dix/request_reply.h"
#include "dix/selection.h"
#include "os/osapi.h"
#include "vantor/atom.h"
#include "vantor/os.h"
#include "vantor/resource.h"

extern "C" {

Selection *CurrentSelections = nullptr;
int NumCurrentSelections = 0;

} // extern "C"

namespace {

Selection *findSelection(Atom selection)
{
    for (int i = 0; i < NumCurrentSelections; i++)
        if (CurrentSelections[i].selection == selection)
            return &CurrentSelections[i];
    return nullptr;
}

void clearOwner(Selection &sel)
{
    sel.window = None;
    sel.pWin = nullptr;
    sel.client = nullptr;
}

} // namespace

extern "C" {

void InitSelections(void)
{
    Xfree(CurrentSelections);
    CurrentSelections = nullptr;
    NumCurrentSelections = 0;
}

void DeleteWindowFromAnySelections(WindowRecord *pWin)
{
    for (int i = 0; i < NumCurrentSelections; i++)
        if (CurrentSelections[i].pWin == pWin)
            clearOwner(CurrentSelections[i]);
}

void DeleteClientFromAnySelections(ClientPtr client)
{
    for (int i = 0; i < NumCurrentSelections; i++)
        if (CurrentSelections[i].client == client)
            clearOwner(CurrentSelections[i]);
}

int ProcSetSelectionOwner(ClientPtr client)
{
    const auto *req = static_cast<const xSetSelectionOwnerReq *>(client->requestBuffer);
    if (client->requestLength != sizeof(xSetSelectionOwnerReq) / 4)
        return BadLength;
    UpdateCurrentTime();
    const TimeStamp time = ClientTimeToServerTime(req->time);
    // A time in the future: the request is ignored.
    if (CompareTimeStamps(time, currentTime) == LATER)
        return Success;
    WindowRecord *pWin = nullptr;
    if (req->window != None) {
        pWin = SecurityLookupWindow(req->window, client, SecurityReadAccess);
        if (!pWin)
            return BadWindow;
    }
    if (!ValidAtom(req->selection)) {
        client->errorValue = req->selection;
        return BadAtom;
    }
    Selection *sel = findSelection(req->selection);
    if (sel) {
        if (CompareTimeStamps(time, sel->lastTimeChanged) == EARLIER)
            return Success;
        if (sel->client && (!pWin || sel->client != client)) {
            xEvent event{};
            event.u.u.type = SelectionClear;
            event.u.selectionClear.time = time.milliseconds;
            event.u.selectionClear.window = sel->window;
            event.u.selectionClear.atom = req->selection;
            TryClientEvents(sel->client, &event, 1, NoEventMask, NoEventMask, nullptr);
        }
    } else {
        auto *grown = static_cast<Selection *>(
            Xrealloc(CurrentSelections, (NumCurrentSelections + 1) * long(sizeof(Selection))));
        if (!grown)
            return BadAlloc;
        CurrentSelections = grown;
        sel = &CurrentSelections[NumCurrentSelections++];
        sel->selection = req->selection;
    }
    sel->lastTimeChanged = time;
    sel->window = req->window;
    sel->pWin = pWin;
    sel->client = pWin ? client : nullptr;
    return client->noClientException;
}

int ProcGetSelectionOwner(ClientPtr client)
{
    const auto *req = static_cast<const xResourceReq *>(client->requestBuffer);
    if (client->requestLength != sizeof(xResourceReq) / 4)
        return BadLength;
    if (!ValidAtom(req->id)) {
        client->errorValue = req->id;
        return BadAtom;
    }
    xGetSelectionOwnerReply reply{};
    reply.type = X_Reply;
    reply.sequenceNumber = static_cast<CARD16>(client->sequence);
    if (const Selection *sel = findSelection(req->id))
        reply.owner = sel->window;
    dixWriteReply(client, sizeof(reply), &reply);
    return client->noClientException;
}

int ProcConvertSelection(ClientPtr client)
{
    const auto *req = static_cast<const xConvertSelectionReq *>(client->requestBuffer);
    if (client->requestLength != sizeof(xConvertSelectionReq) / 4)
        return BadLength;
    WindowRecord *pWin = SecurityLookupWindow(req->requestor, client, SecurityReadAccess);
    if (!pWin)
        return BadWindow;
    if (!ValidAtom(req->selection) || !ValidAtom(req->target) ||
        (req->property != None && !ValidAtom(req->property))) {
        client->errorValue = req->property;
        return BadAtom;
    }
    const Selection *sel = findSelection(req->selection);
    if (sel && sel->window != None &&
        (!client->checkAccess ||
         client->checkAccess(client, sel->window, RT_WINDOW, SecurityReadAccess, sel->pWin))) {
        xEvent event{};
        event.u.u.type = SelectionRequest;
        event.u.selectionRequest.time = req->time;
        event.u.selectionRequest.owner = sel->window;
        event.u.selectionRequest.requestor = req->requestor;
        event.u.selectionRequest.selection = req->selection;
        event.u.selectionRequest.target = req->target;
        event.u.selectionRequest.property = req->property;
        if (TryClientEvents(sel->client, &event, 1, NoEventMask, NoEventMask, nullptr))
            return client->noClientException;
    }
    xEvent event{};
    event.u.u.type = SelectionNotify;
    event.u.selectionNotify.time = req->time;
    event.u.selectionNotify.requestor = req->requestor;
    event.u.selectionNotify.selection = req->selection;
    event.u.selectionNotify.target = req->target;
    event.u.selectionNotify.property = None;
    TryClientEvents(client, &event, 1, NoEventMask, NoEventMask, nullptr);
    return client->noClientException;
}

int ProcInternAtom(ClientPtr client)
{
    const auto *req = static_cast<const xInternAtomReq *>(client->requestBuffer);
    if (client->requestLength < sizeof(xInternAtomReq) / 4 ||
        client->requestLength != (sizeof(xInternAtomReq) + req->nbytes + 3u) / 4)
        return BadLength;
    if (req->onlyIfExists > xTrue) {
        client->errorValue = req->onlyIfExists;
        return BadValue;
    }
    Atom atom = MakeAtom(reinterpret_cast<const char *>(req + 1), req->nbytes, !req->onlyIfExists);
    if (atom == BAD_RESOURCE)
        return BadAlloc;
    xInternAtomReply reply{};
    reply.type = X_Reply;
    reply.sequenceNumber = static_cast<CARD16>(client->sequence);
    reply.atom = atom;
    dixWriteReply(client, sizeof(reply), &reply);
    return client->noClientException;
}

int ProcGetAtomName(ClientPtr client)
{
    const auto *req = static_cast<const xResourceReq *>(client->requestBuffer);
    if (client->requestLength != sizeof(xResourceReq) / 4)
        return BadLength;
    const char *name = NameForAtom(req->id);
    if (!name) {
        client->errorValue = req->id;
        return BadAtom;
    }
    const size_t length = strlen(name);
    xGetAtomNameReply reply{};
    reply.type = X_Reply;
    reply.sequenceNumber = static_cast<CARD16>(client->sequence);
    reply.length = static_cast<CARD32>((length + 3) / 4);
    reply.nameLength = static_cast<CARD16>(length);
    dixWriteReply(client, sizeof(reply), &reply);
    WriteToClient(client, static_cast<int>(length), name);
    return client->noClientException;
}

int ProcGrabServer(ClientPtr client)
{
    if (client->requestLength != sizeof(xReq) / 4)
        return BadLength;
    if (grabState != GrabNone && client != grabClient) {
        // Read again once the grab ends; counted once.
        ResetCurrentRequest(client);
        client->sequence--;
        grabWaiters[client->index / 32] |= 1u << (client->index % 32);
        IgnoreClient(client);
        return client->noClientException;
    }
    OnlyListenToOneClient(client);
    grabState = GrabKickout;
    grabClient = client;
    ServerGrabInfoRec info = {client, SERVER_GRABBED};
    CallCallbacks(&ServerGrabCallback, &info);
    return client->noClientException;
}

int ProcUngrabServer(ClientPtr client)
{
    if (client->requestLength != sizeof(xReq) / 4)
        return BadLength;
    grabState = GrabNone;
    grabClient = nullptr;
    ListenToAllClients();
    for (int group = GrabWaiterWords - 1; group >= 0; --group) {
        if (!grabWaiters[group])
            continue;
        const int bit = __builtin_ctz(grabWaiters[group]);
        grabWaiters[group] &= ~(1u << bit);
        if (ClientPtr waiter = clients[group * 32 + bit])
            AttendClient(waiter);
        break;
    }
    ServerGrabInfoRec info = {client, SERVER_UNGRABBED};
    CallCallbacks(&ServerGrabCallback, &info);
    return client->noClientException;
}

} // extern "C"
