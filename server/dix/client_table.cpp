// The client table and the data the operating-system layer reads of the
// protocol core. They live in an object of their own, which defines
// nothing else, so that the operating-system test harness can stand in for
// exactly these names.
#include "dix/client.h"
#include "dix/dix_os.h"

extern "C" {
ClientPtr clients[MAXCLIENTS];
ClientPtr serverClient = nullptr;
int currentMaxClients = 1;

uint32_t ScreenSaverTime = 0;
uint32_t ScreenSaverInterval = 0;
TimeStamp lastDeviceEventTime = {0, 0};
volatile int *checkForInput[2] = {nullptr, nullptr};
}
