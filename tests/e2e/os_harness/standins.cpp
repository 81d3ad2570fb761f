// Stand-ins for the protocol-core services that the operating-system layer
// calls: client records and close-down, fake IDs, the work queue, block and
// wakeup handlers, callback lists, the screen saver and the swapped set-up
// prefix. Only the test harness links them. They define every name of
// server/dix/stubs.cpp, so the linker never takes that file's object here.
#include <string.h>

#include <X11/Xproto.h>

#include "dix/dix_os.h"
#include "dix/globals.h"
#include "harness.h"
#include "os/osapi.h"
#include "os/osdep.h"
#include "vantor/os.h"

extern "C" {

// Indexed by client->index, with null marking a free slot. Slot 0 is not handed out, because
// nextFreeClientID starts at 1.
ClientPtr clients[MAXCLIENTS];
ClientPtr serverClient = nullptr;
// One past the highest slot in use and at least 1. NextAvailableClient raises it and
// CloseDownClient lowers it.
int currentMaxClients = 1;

struct _WorkQueue {
    struct _WorkQueue *next;
    int (*function)(ClientPtr, void *);
    ClientPtr client;
    void *closure;
};
struct _WorkQueue *workQueue = nullptr;

CallbackListPtr ServerGrabCallback = nullptr;
CallbackListPtr ReplyCallback = nullptr;
CallbackListPtr FlushCallback = nullptr;

uint32_t ScreenSaverTime = 0;
uint32_t ScreenSaverInterval = 0;
TimeStamp lastDeviceEventTime = {0, 0};

static volatile int inputCheckWords[2] = {0, 0};
volatile int *checkForInput[2] = {&inputCheckWords[0], &inputCheckWords[1]};

} // extern "C"

namespace {

// Lowest free slot from 1 up. NextAvailableClient scans forward from it and CloseDownClient moves
// it back, so a closed client's index is used again first.
int nextFreeClientID = 1;
uint32_t fakeIdCounter = 32;

} // namespace

// Compared with the index, not with a count of clients: a limit of 3 admits indexes 1 and 2.
int harnessClientLimit = MAXCLIENTS;
int harnessScreenSaves = 0;

extern "C" {

int QueueWorkProc(int (*function)(ClientPtr, void *), ClientPtr client, void *closure)
{
    auto *q = static_cast<struct _WorkQueue *>(Xalloc(sizeof(struct _WorkQueue)));
    if (!q)
        return 0;
    *q = {nullptr, function, client, closure};
    // Walking the links to the tail keeps the items in the order they were queued, and an empty
    // queue needs no special case.
    struct _WorkQueue **tail = &workQueue;
    while (*tail)
        tail = &(*tail)->next;
    *tail = q;
    return 1;
}

void ProcessWorkQueue(void)
{
    struct _WorkQueue **prev = &workQueue;
    while (struct _WorkQueue *q = *prev) {
        // A nonzero result means the item is done; zero keeps it for the next pass. q->next is
        // read after the call, so work that the function queues is not lost and runs in this same
        // pass.
        if (q->function(q->client, q->closure)) {
            *prev = q->next;
            Xfree(q);
        } else {
            prev = &q->next;
        }
    }
}

// A short handler list in registration order (the XDMCP client registers
// one); wakeup handlers run last registered first.
namespace {
struct HarnessHandler {
    BlockHandlerProcPtr block;
    WakeupHandlerProcPtr wakeup;
    void *data;
};
HarnessHandler harnessHandlers[8];
int harnessHandlerCount = 0;
} // namespace

int RegisterBlockAndWakeupHandlers(BlockHandlerProcPtr block, WakeupHandlerProcPtr wakeup, void *data)
{
    if (harnessHandlerCount == 8)
        return 0;
    harnessHandlers[harnessHandlerCount++] = {block, wakeup, data};
    return 1;
}

void RemoveBlockAndWakeupHandlers(BlockHandlerProcPtr block, WakeupHandlerProcPtr wakeup, void *data)
{
    for (int i = 0; i < harnessHandlerCount; i++) {
        const HarnessHandler &h = harnessHandlers[i];
        if (h.block == block && h.wakeup == wakeup && h.data == data) {
            // Closing the gap by shifting keeps the registration order that BlockHandler and
            // WakeupHandler run by. One call removes one matching entry.
            for (int j = i + 1; j < harnessHandlerCount; j++)
                harnessHandlers[j - 1] = harnessHandlers[j];
            harnessHandlerCount--;
            return;
        }
    }
}

void InitBlockAndWakeupHandlers(void)
{
    harnessHandlerCount = 0;
}

void BlockHandler(void *timeout, void *readmask)
{
    for (int i = 0; i < harnessHandlerCount; i++)
        harnessHandlers[i].block(harnessHandlers[i].data, timeout, readmask);
}

void WakeupHandler(int result, void *readmask)
{
    for (int i = harnessHandlerCount - 1; i >= 0; i--)
        harnessHandlers[i].wakeup(harnessHandlers[i].data, result, readmask);
}

void CallCallbacks(CallbackListPtr *, void *) {}

XID FakeClientID(int i)
{
    // The client index sits from bit 22 up, as in idBase, and bit 29 sets the ID apart from the
    // client's own. The first call, for client 1, gives 0x20400020.
    return (static_cast<XID>(i) << 22) | (1u << 29) | fakeIdCounter++;
}

void SaveScreens(int on, int mode)
{
    if (on == SCREEN_SAVER_ON && mode == ScreenSaverActive)
        harnessScreenSaves++;
}

void WriteSConnSetupPrefix(ClientPtr client, xConnSetupPrefix *prefix)
{
    // Swapping a copy leaves the caller's prefix in host order. The 16-bit fields need it; the
    // remaining ones are single bytes.
    xConnSetupPrefix swapped = *prefix;
    swapped.majorVersion = static_cast<CARD16>(__builtin_bswap16(prefix->majorVersion));
    swapped.minorVersion = static_cast<CARD16>(__builtin_bswap16(prefix->minorVersion));
    swapped.length = static_cast<CARD16>(__builtin_bswap16(prefix->length));
    WriteToClient(client, sz_xConnSetupPrefix, &swapped);
}

void MarkClientException(ClientPtr client)
{
    client->noClientException = -1;
}

ClientPtr NextAvailableClient(void *ospriv)
{
    int i = nextFreeClientID;
    if (i >= harnessClientLimit || i >= MAXCLIENTS)
        return nullptr;
    auto *client = static_cast<ClientPtr>(Xcalloc(sizeof(ClientRec)));
    if (!client)
        return nullptr;
    client->index = i;
    client->idBase = static_cast<XID>(i) << 22;
    client->osPrivate = ospriv;
    client->closeDownMode = 0;
    client->requestVector = harnessInitialVector;
    client->readRequest = ReadRequestFromClient;
    client->clientState = ClientStateInitial;
    // The client is in the table before its first request is inserted. If that fails, the slot is
    // cleared and the record freed; the index counters have not moved yet, so the same index is
    // tried next time. ospriv is left to the caller.
    clients[i] = client;
    static const char setupRequest[4] = {1, 0, 4, 0};
    if (!InsertFakeRequest(client, setupRequest, sizeof setupRequest)) {
        clients[i] = nullptr;
        Xfree(client);
        return nullptr;
    }
    if (i == currentMaxClients)
        currentMaxClients++;
    while (nextFreeClientID < MAXCLIENTS && clients[nextFreeClientID])
        nextFreeClientID++;
    return client;
}

void CloseDownClient(ClientPtr client)
{
    // clientGone keeps the connection from being closed twice. A grab held by this client is
    // lifted first, so the others are heard again.
    if (!client->clientGone) {
        if (GrabInProgress == client->index)
            ListenToAllClients();
        client->clientGone = 1;
        CloseDownConnection(client);
    }
    harnessForgetClient(client);
    // Saved here because the record is freed before the index is last needed.
    int i = client->index;
    clients[i] = nullptr;
    Xfree(client);
    if (i < nextFreeClientID)
        nextFreeClientID = i;
    // Drops over all empty slots at the top: with client 2 already gone, closing client 3 takes
    // the value from 4 to 2.
    while (currentMaxClients > 1 && !clients[currentMaxClients - 1])
        currentMaxClients--;
}

} // extern "C"
