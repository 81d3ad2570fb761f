// Client records: creation for a new connection, the first set-up
// pseudo-request and the marks a handler leaves on a client.
#include <string.h>

#include <X11/Xproto.h>

#include "ddx/ddx.h"
#include "dix/font.h"
#include "dix/client.h"
#include "dix/clients.h"
#include "dix/connblock.h"
#include "dix/dispatch.h"
#include "dix/globals.h"
#include "dix/stubs.h"
#include "dix/swap.h"
#include "os/osapi.h"
#include "vantor/hooks.h"
#include "vantor/os.h"
#include "vantor/privates.h"
#include "vantor/resource.h"
#include "vantor/screen.h"
#include "vantor/window.h"

extern "C" {

// Takes a connection from its first bytes to its end. NextAvailableClient builds the record and
// queues a made-up first request; ProcInitialConnection reads the byte order and turns that
// request into a longer one, which ProcEstablishConnection answers through SendConnectionSetup.
// From then on the client uses the normal request vectors, until CloseDownClient releases it at
// once or keeps its resources. The clients array, nextFreeClientID, currentMaxClients and nClients
// are shared state that creation and close-down have to change in step.
int clientLimit = MAXCLIENTS;

RequestProc InitialVector[3] = {nullptr, ProcInitialConnection, ProcEstablishConnection};

// Clears the record, then sets the fields that must not be zero. Index 0 is the server's own
// client: it is never released by close-down mode and gets no cached drawable.
void InitClient(ClientPtr client, int i, void *ospriv)
{
    memset(client, 0, sizeof(ClientRecord));
    client->index = i;
    // The index sits in the high bits of each resource ID the client creates, which is how
    // CLIENT_ID finds the owner again.
    client->idBase = static_cast<XID>(i) << CLIENTOFFSET;
    client->osPrivate = ospriv;
    client->closeDownMode = i ? DestroyAll : RetainPermanent;
    client->requestVector = InitialVector;
    client->readRequest = ReadRequestFromClient;
    client->clientState = ClientStateInitial;
    // A new client's drawable cache starts at screen 0's root window.
    if (i && WindowTable && WindowTable[0]) {
        client->lastDrawable = &WindowTable[0]->drawable;
        client->lastDrawableID = WindowTable[0]->drawable.id;
    }
}

ClientPtr NextAvailableClient(void *ospriv)
{
    int i = nextFreeClientID;
    if (i >= clientLimit || i >= MAXCLIENTS)
        return nullptr;
    // totalClientSize covers the record and the private areas behind it, so a single Xfree
    // releases both.
    auto *client = static_cast<ClientPtr>(Xalloc(totalClientSize));
    if (!client)
        return nullptr;
    InitClient(client, i, ospriv);
    client->devPrivates = dixLayoutPrivates(client, sizeof(ClientRecord), clientPrivateLen, clientPrivateSizes);
    // The table entry exists before the client's resources do; each failure path below takes it
    // out again before freeing the record.
    clients[i] = client;
    if (!InitClientResources(client)) {
        clients[i] = nullptr;
        Xfree(client);
        return nullptr;
    }
    // The first request executed is the set-up pseudo-request over the
    // 4-byte header and the client's 12-byte connection prefix.
    const xReq initial = {1, 0, 4};
    if (!InsertFakeRequest(client, reinterpret_cast<const char *>(&initial), sz_xReq)) {
        FreeClientResources(client);
        clients[i] = nullptr;
        Xfree(client);
        return nullptr;
    }
    // currentMaxClients is the highest index in use plus one, so it grows only when the new client
    // lies just beyond the old end.
    if (i == currentMaxClients)
        currentMaxClients++;
    // Moves on to the next empty slot. With all slots taken it stops at MAXCLIENTS, which the test
    // at the top refuses on the next call.
    while (nextFreeClientID < MAXCLIENTS && clients[nextFreeClientID])
        nextFreeClientID++;
    // The null prefix and set-up block tell listeners that this client has connected but is not
    // set up yet.
    NewClientInfoRec info = {client, nullptr, nullptr};
    CallCallbacks(&ClientStateCallback, &info);
    return client;
}

int ProcInitialConnection(ClientPtr client)
{
    auto *req = static_cast<xReq *>(client->requestBuffer);
    auto *prefix = reinterpret_cast<xConnClientPrefix *>(req + 1);
    if (prefix->byteOrder != 'l' && prefix->byteOrder != 'B') {
        MarkClientException(client);
        return client->noClientException;
    }
    // From here on the prefix is in the server's byte order, so ProcEstablishConnection reads its
    // lengths without swapping.
    if (prefix->byteOrder == 'B') {
        client->swapped = TRUE;
        SwapConnClientPrefix(prefix);
    }
    // The pseudo-request grows to cover the authorization name and data.
    uint32_t units = 4 + (prefix->nbytesAuthProto + 3u) / 4 + (prefix->nbytesAuthString + 3u) / 4;
    req->reqType = 2;
    req->length = static_cast<CARD16>(units);
    // The header is read again as if the client had sent it, so its length has to be in the
    // client's byte order.
    if (client->swapped)
        req->length = static_cast<CARD16>(__builtin_bswap16(req->length));
    ResetCurrentRequest(client);
    return client->noClientException;
}

int ProcEstablishConnection(ClientPtr client)
{
    auto *prefix = reinterpret_cast<xConnClientPrefix *>(static_cast<xReq *>(client->requestBuffer) + 1);
    const char *name = reinterpret_cast<const char *>(prefix + 1);
    // The name is padded to a multiple of four bytes: an 18-byte name puts the data 20 bytes after
    // the name's start.
    const char *data = name + ((prefix->nbytesAuthProto + 3u) & ~3u);
    const char *reason;
    if (prefix->majorVersion != X_PROTOCOL || prefix->minorVersion != X_PROTOCOL_REVISION)
        reason = "Protocol version mismatch";
    else
        reason = ClientAuthorized(client, prefix->nbytesAuthProto, name, prefix->nbytesAuthString, data);
    // ClientAuthorized can change the client's state. In both states tested here the decision is
    // still open, so no reply goes out yet and reason is not used.
    if (client->clientState == ClientStateCheckingSecurity) {
        // The security extension sends the reply once it has decided.
        client->clientState = ClientStateCheckedSecurity;
        return client->noClientException;
    }
    if (client->clientState == ClientStateAuthenticating)
        return client->noClientException;
    return SendConnectionSetup(client, reason);
}

int SendConnectionSetup(ClientPtr client, const char *reason)
{
    if (reason) {
        size_t length = strlen(reason);
        if (length > 255)  // the prefix holds the length in one byte
            length = 255;
        xConnSetupPrefix refusal{};
        refusal.success = xFalse;
        refusal.lengthReason = static_cast<CARD8>(length);
        refusal.majorVersion = X_PROTOCOL;
        refusal.minorVersion = X_PROTOCOL_REVISION;
        // Counted in 4-byte units, rounded up: the 25 bytes of "Protocol version mismatch" give 28
        // / 4 = 7.
        refusal.length = static_cast<CARD16>((length + 3) / 4);
        if (client->swapped)
            WriteSConnSetupPrefix(client, &refusal);
        else
            WriteToClient(client, sz_xConnSetupPrefix, &refusal);
        WriteToClient(client, static_cast<int>(length), reason);
        MarkClientException(client);
        return client->noClientException;
    }
    // Paired with the running state set below: CloseDownClient lowers the count again only for a
    // client it finds in ClientStateRunning.
    nClients++;
    client->requestVector = client->swapped ? SwappedProcVector : ProcVector;
    client->sequence = 0;
    // One block serves all clients. The ID base and the root windows' input masks are patched in
    // for this client, so the block must be written out before another client's set-up changes it.
    auto *setup = reinterpret_cast<xConnSetup *>(ConnectionInfo);
    setup->ridBase = client->idBase;
    setup->ridMask = RESOURCE_ID_MASK;
    UpdateRootInputMasks(ConnectionInfo + connBlockScreenStart);
    unsigned long blockBytes = static_cast<unsigned long>(connSetupPrefix.length) * 4;
    if (client->swapped) {
        WriteSConnSetupPrefix(client, &connSetupPrefix);
        WriteSConnectionInfo(client, blockBytes, ConnectionInfo);
    } else {
        WriteToClient(client, sz_xConnSetupPrefix, &connSetupPrefix);
        WriteToClient(client, static_cast<int>(blockBytes), ConnectionInfo);
    }
    client->clientState = ClientStateRunning;
    NewClientInfoRec info = {client, &connSetupPrefix, ConnectionInfo};
    CallCallbacks(&ClientStateCallback, &info);
    return client->noClientException;
}

// Wakes the lowest-indexed waiter in the highest group of 32 that has one.
static void wakeOneGrabWaiter()
{
    for (int group = GrabWaiterWords - 1; group >= 0; --group) {
        if (!grabWaiters[group])
            continue;
        // The lowest set bit is the waiter: bit 4 in group 1 stands for client 36. Its bit is
        // cleared so that the next release picks another client.
        int bit = __builtin_ctz(grabWaiters[group]);
        grabWaiters[group] &= ~(1u << bit);
        if (ClientPtr waiter = clients[group * 32 + bit])
            AttendClient(waiter);
        return;
    }
}

// Can run twice for one client. The first pass ends the connection and, for a retaining mode,
// stops with the resources kept; a later pass finds clientGone set, skips the connection part and
// frees the rest.
void CloseDownClient(ClientPtr client)
{
    // Only a client that reached the running state was counted, so only
    // such a client lowers the count (a refused security check does not).
    const bool wasRunning = client->clientState == ClientStateRunning;
    const bool releaseNow = client->clientGone || client->closeDownMode == DestroyAll;
    if (!client->clientGone) {
        // The grab is given up before the callbacks run, so listeners already see the server
        // ungrabbed.
        if (grabState != GrabNone && grabClient == client) {
            grabState = GrabNone;
            grabClient = nullptr;
            ListenToAllClients();
            wakeOneGrabWaiter();
            ServerGrabInfoRec grab = {client, SERVER_UNGRABBED};
            CallCallbacks(&ServerGrabCallback, &grab);
        }
        grabWaiters[client->index / 32] &= ~(1u << (client->index % 32));
        DeleteClientFromAnySelections(client);
        ReleaseActiveGrabs(client);
        DeleteClientFontStuff(client);
        if (!releaseNow) {
            FreeClientNeverRetainResources(client);
            client->clientState = ClientStateRetained;
            NewClientInfoRec info = {client, nullptr, nullptr};
            CallCallbacks(&ClientStateCallback, &info);
        }
        client->clientGone = TRUE;
        ClientSignal(client);
        ProcessWorkQueueZombies();
        CloseDownConnection(client);
        if (wasRunning)
            nClients--;
    }
    if (!releaseNow)
        return;
    // The last running client to leave asks for a reset or for termination. A retained client
    // released later is no longer in the running state and so asks for neither.
    if (wasRunning && nClients == 0)
        dispatchException = dispatchException | (terminateAtReset ? DE_TERMINATE : DE_RESET);
    client->clientState = ClientStateGone;
    NewClientInfoRec info = {client, nullptr, nullptr};
    CallCallbacks(&ClientStateCallback, &info);
    FreeClientResources(client);
    // The index is read before the record is freed. Lowering nextFreeClientID keeps it at the
    // lowest free slot: with 9 next and client 5 leaving, 5 is handed out first and the search
    // then moves on to 9.
    const int index = client->index;
    if (index < nextFreeClientID)
        nextFreeClientID = index;
    clients[index] = nullptr;
    Xfree(client);
    // Drops trailing empty slots but stops at 1, which keeps the server's own slot inside the
    // range.
    while (currentMaxClients > 1 && !clients[currentMaxClients - 1])
        currentMaxClients--;
}

void MarkClientException(ClientPtr client)
{
    client->noClientException = -1;
}

void IncrementClientCount(void)
{
    nClients++;
}

int InitClientPrivates(ClientPtr client)
{
    client->devPrivates = nullptr;
    if (clientPrivateLen == 0)
        return TRUE;
    // The server's record exists before any private does: its array and
    // areas get an allocation of their own.
    const uint32_t areaBytes = totalClientSize - sizeof(ClientRecord);
    char *block = static_cast<char *>(Xalloc(areaBytes));
    if (!block)
        return FALSE;
    // The layout call expects a record in front of the areas. Passing an address one record size
    // below the block makes the areas start at the block itself, and FreeServerClientPrivates
    // relies on that when it frees devPrivates.
    client->devPrivates = dixLayoutPrivates(block - sizeof(ClientRecord), sizeof(ClientRecord), clientPrivateLen,
                                            clientPrivateSizes);
    return TRUE;
}

void FreeServerClientPrivates(void)
{
    if (serverClient && serverClient->devPrivates) {
        Xfree(serverClient->devPrivates);
        serverClient->devPrivates = nullptr;
    }
}

void CloseDownRetainedResources(void)
{
    // CloseDownClient can lower currentMaxClients while this loop runs; the bound is read anew
    // each time round.
    for (int i = 1; i < currentMaxClients; i++) {
        ClientPtr client = clients[i];
        if (client && client->closeDownMode == RetainTemporary && client->clientGone)
            CloseDownClient(client);
    }
}

ClientPtr LookupClient(XID id, ClientPtr asker)
{
    if (!SecurityLookupIDByClass(asker, id, RC_ANY, SecurityReadAccess))
        return nullptr;
    const int index = CLIENT_ID(id);
    // Index 0 and IDs with SERVER_BIT belong to the server; an index beyond the range in use has
    // no client.
    if (index == 0 || (id & SERVER_BIT) || index >= currentMaxClients)
        return nullptr;
    return clients[index];
}

void FlushClientCaches(XID id)
{
    const int owner = CLIENT_ID(id);
    if (owner >= currentMaxClients || !clients[owner])
        return;
    WindowRecord *root = WindowTable ? WindowTable[0] : nullptr;
    for (int i = 0; i < currentMaxClients; i++) {
        ClientPtr client = clients[i];
        if (!client)
            continue;
        if (client->lastDrawableID == id) {
            // Falls back to screen 0's root window, the same start InitClient gives a new client,
            // so the cached pointer does not outlive the drawable.
            client->lastDrawable = root ? &root->drawable : nullptr;
            client->lastDrawableID = root ? root->drawable.id : 0;
        }
        if (client->lastGCID == id) {
            client->lastGCID = 0;
            client->lastGC = nullptr;
        }
    }
}

} // extern "C"
