// Protocol-core names that the operating-system layer reaches, until the
// protocol core is built: client records and close-down, fake IDs, the work
// queue, block and wakeup handlers, callback lists, the screen saver, the
// input check and the swapped set-up prefix. Each procedure reports itself
// when reached; the data hold their start values.
#include <stdio.h>

#include "dix/dix_os.h"

static void stubReached(const char *name)
{
    fprintf(stderr, "(stub) %s: not built yet\n", name);
}

extern "C" {

ClientPtr clients[MAXCLIENTS];
ClientPtr serverClient = nullptr;
int currentMaxClients = 1;

struct _WorkQueue *workQueue = nullptr;

CallbackListPtr ServerGrabCallback = nullptr;
CallbackListPtr ReplyCallback = nullptr;
CallbackListPtr FlushCallback = nullptr;

uint32_t ScreenSaverTime = 0;
uint32_t ScreenSaverInterval = 0;
TimeStamp lastDeviceEventTime = {0, 0};
volatile int *checkForInput[2] = {nullptr, nullptr};

ClientPtr NextAvailableClient(void *)
{
    stubReached("NextAvailableClient");
    return nullptr;
}

void CloseDownClient(ClientPtr)
{
    stubReached("CloseDownClient");
}

void MarkClientException(ClientPtr client)
{
    stubReached("MarkClientException");
    client->noClientException = -1;
}

int QueueWorkProc(int (*)(ClientPtr, void *), ClientPtr, void *)
{
    stubReached("QueueWorkProc");
    return 0;
}

void ProcessWorkQueue(void)
{
    stubReached("ProcessWorkQueue");
}

void BlockHandler(void *, void *)
{
    stubReached("BlockHandler");
}

void WakeupHandler(int, void *)
{
    stubReached("WakeupHandler");
}

void CallCallbacks(CallbackListPtr *, void *)
{
    stubReached("CallCallbacks");
}

XID FakeClientID(int)
{
    stubReached("FakeClientID");
    return 0;
}

void SaveScreens(int, int)
{
    stubReached("SaveScreens");
}

void WriteSConnSetupPrefix(ClientPtr, xConnSetupPrefix *)
{
    stubReached("WriteSConnSetupPrefix");
}

} // extern "C"
