// Block and wakeup handlers, the work queue and sleeping clients.
#include "vantor/hooks.h"

#include "dix/client.h"
#include "dix/dix_internal.h"
#include "os/osapi.h"
#include "vantor/os.h"
#include "vantor/screen.h"

// Keeps three lists for the dispatcher: block and wakeup handlers in a growing array, a queue of
// work procedures, and the clients that are asleep. BlockHandler and WakeupHandler walk the array
// with inHandler raised, so a removal made by a handler only marks its entry and CompactHandlers
// drops it after the walk. The work queue runs in the order of queueing, and a procedure stays
// queued until it returns nonzero. ClientSleep stops a client, ClientSignal turns its sleep entry
// into a work item, and ClientWakeup removes the entry and lets the client go on.
struct _WorkQueue {
    struct _WorkQueue *next;
    int (*function)(ClientRecord *client, void *closure);
    ClientRecord *client;
    void *closure;
};

extern "C" {
struct _WorkQueue *workQueue = nullptr;
}

namespace {

struct BlockHandlerRec {
    BlockHandlerProcPtr BlockHandler;
    WakeupHandlerProcPtr WakeupHandler;
    void *blockData;
    int deleted;
};

BlockHandlerRec *handlers = nullptr;
int numHandlers = 0;
int sizeHandlers = 0;
// Nonzero while a walk is under way. It is a counter, not a flag, so a nested walk does not clear
// it for the outer one.
int inHandler = 0;
bool handlerDeleted = false;

// Points at the link the next item goes into: workQueue itself when the queue is empty, otherwise
// the last item's next.
struct _WorkQueue **workQueueLast = &workQueue;

struct SleepQueueRec {
    SleepQueueRec *next;
    ClientRecord *client;
    ClientSleepProcPtr function;
    void *closure;
};
SleepQueueRec *sleepQueue = nullptr;

// Drops the entries marked during a walk, keeping the order of the others.
void CompactHandlers()
{
    if (!handlerDeleted)
        return;
    int kept = 0;
    for (int i = 0; i < numHandlers; i++) {
        // With A, B and C listed and B marked, A stays at 0, C moves to 1 and kept ends at 2.
        if (!handlers[i].deleted)
            handlers[kept++] = handlers[i];
    }
    numHandlers = kept;
    handlerDeleted = false;
}

} // namespace

extern "C" {

int dixBlockHandlerCount(void)
{
    // During a walk this still counts entries that are marked but not yet dropped.
    return numHandlers;
}

void InitBlockAndWakeupHandlers(void)
{
    Xfree(handlers);
    handlers = nullptr;
    numHandlers = 0;
    sizeHandlers = 0;
    handlerDeleted = false;
}

int RegisterBlockAndWakeupHandlers(BlockHandlerProcPtr blockHandler, WakeupHandlerProcPtr wakeupHandler, void *data)
{
    // Grows by one entry at a time. Removal leaves sizeHandlers alone, so a freed slot is used
    // again without a new allocation.
    if (numHandlers >= sizeHandlers) {
        auto *grown = static_cast<BlockHandlerRec *>(
            Xrealloc(handlers, (numHandlers + 1) * static_cast<long>(sizeof(BlockHandlerRec))));
        // On failure the old array and its counts stay valid, because handlers is replaced only
        // after this test.
        if (!grown)
            return FALSE;
        handlers = grown;
        sizeHandlers = numHandlers + 1;
    }
    handlers[numHandlers].BlockHandler = blockHandler;
    handlers[numHandlers].WakeupHandler = wakeupHandler;
    handlers[numHandlers].blockData = data;
    handlers[numHandlers].deleted = FALSE;
    numHandlers++;
    return TRUE;
}

void RemoveBlockAndWakeupHandlers(BlockHandlerProcPtr blockHandler, WakeupHandlerProcPtr wakeupHandler, void *data)
{
    for (int i = 0; i < numHandlers; i++) {
        BlockHandlerRec &h = handlers[i];
        if (h.deleted || h.BlockHandler != blockHandler || h.WakeupHandler != wakeupHandler || h.blockData != data)
            continue;
        // Shifting entries under a walk would make it skip or repeat some, so during one the entry
        // is only marked.
        if (inHandler) {
            h.deleted = TRUE;
            handlerDeleted = true;
        } else {
            for (int j = i; j < numHandlers - 1; j++)
                handlers[j] = handlers[j + 1];
            numHandlers--;
        }
        // One call removes one registration; a handler registered twice needs two removals.
        return;
    }
}

void BlockHandler(void *pTimeout, void *pReadmask)
{
    ++inHandler;
    // Screens come first here and last in WakeupHandler, which also walks the handlers backwards,
    // so the two calls nest around the wait.
    for (int i = 0; i < screenInfo.numScreens; i++) {
        ScreenRecord *s = screenInfo.screens[i];
        s->BlockHandler(i, s->blockData, pTimeout, pReadmask);
    }
    // The list may grow during the walk; a removed entry is not called.
    for (int i = 0; i < numHandlers; i++) {
        if (!handlers[i].deleted)
            handlers[i].BlockHandler(handlers[i].blockData, pTimeout, pReadmask);
    }
    CompactHandlers();
    --inHandler;
}

void WakeupHandler(int result, void *pReadmask)
{
    ++inHandler;
    // Counting down from the end means that a handler registered during this walk is not called
    // until a later one.
    for (int i = numHandlers - 1; i >= 0; i--) {
        if (!handlers[i].deleted)
            handlers[i].WakeupHandler(handlers[i].blockData, result, pReadmask);
    }
    for (int i = 0; i < screenInfo.numScreens; i++) {
        ScreenRecord *s = screenInfo.screens[i];
        s->WakeupHandler(i, s->wakeupData, static_cast<unsigned long>(result), pReadmask);
    }
    CompactHandlers();
    --inHandler;
}

int QueueWorkProc(int (*function)(ClientRecord *client, void *closure), ClientRecord *client, void *closure)
{
    auto *q = static_cast<struct _WorkQueue *>(Xalloc(sizeof(struct _WorkQueue)));
    if (!q)
        return FALSE;
    q->function = function;
    q->client = client;
    q->closure = closure;
    q->next = nullptr;
    *workQueueLast = q;
    workQueueLast = &q->next;
    return TRUE;
}

void ProcessWorkQueue(void)
{
    struct _WorkQueue **p = &workQueue;
    while (struct _WorkQueue *q = *p) {
        // The link is read after the call: the procedure may queue more.
        if (q->function(q->client, q->closure)) {
            *p = q->next;
            Xfree(q);
        } else {
            p = &q->next;
        }
    }
    workQueueLast = p;
}

void ProcessWorkQueueZombies(void)
{
    struct _WorkQueue **p = &workQueue;
    while (struct _WorkQueue *q = *p) {
        // Items without a client, or whose client is still there, are kept. For a gone client the
        // result is ignored and the item is freed after this single call.
        if (q->client && q->client->clientGone) {
            q->function(q->client, q->closure);
            *p = q->next;
            Xfree(q);
        } else {
            p = &q->next;
        }
    }
    workQueueLast = p;
}

int ClientSleep(ClientRecord *client, ClientSleepProcPtr function, void *closure)
{
    auto *q = static_cast<SleepQueueRec *>(Xalloc(sizeof(SleepQueueRec)));
    if (!q)
        return FALSE;
    // The client is stopped only once the entry exists, so a failed allocation leaves it running.
    IgnoreClient(client);
    q->next = sleepQueue;
    q->client = client;
    q->function = function;
    q->closure = closure;
    sleepQueue = q;
    return TRUE;
}

int ClientSignal(ClientRecord *client)
{
    for (SleepQueueRec *q = sleepQueue; q; q = q->next) {
        // The sleep entry stays in the list: the client counts as asleep until ClientWakeup is
        // called.
        if (q->client == client)
            return QueueWorkProc(q->function, q->client, q->closure);
    }
    return FALSE;
}

void ClientWakeup(ClientRecord *client)
{
    for (SleepQueueRec **prev = &sleepQueue; SleepQueueRec *q = *prev; prev = &q->next) {
        if (q->client != client)
            continue;
        *prev = q->next;
        // The entry is unlinked and freed before the client is closed or resumed, so
        // ClientIsAsleep no longer finds it from there on.
        Xfree(q);
        if (client->clientGone)
            CloseDownClient(client);
        else
            AttendClient(client);
        return;
    }
}

int ClientIsAsleep(ClientRecord *client)
{
    for (SleepQueueRec *q = sleepQueue; q; q = q->next) {
        if (q->client == client)
            return TRUE;
    }
    return FALSE;
}

} // extern "C"
