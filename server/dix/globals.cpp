// Protocol-core globals: the generation state, the client table, the
// screens, the connection block and the screen-saver settings. The
// lower layers read them before the server's main sets them.
#include "dix/globals.h"

#include "dix/client.h"
#include "dix/connblock.h"
#include "dix/dispatch.h"
#include "dix/dix_os.h"
#include "vantor/screen.h"

extern "C" {
volatile int dispatchException = 0;
volatile char isItTimeToYield = 0;
int argcGlobal = 0;
char **argvGlobal = nullptr;
char *display = const_cast<char *>("0");

int serverGeneration = 0;
ScreenInfo screenInfo = {};
WindowRecord **WindowTable = nullptr;
PaddingInfo PixmapWidthPaddingInfo[33] = {};
CursorRecord *rootCursor = nullptr;

int nextFreeClientID = 1;
int nClients = 0;

char *ConnectionInfo = nullptr;
xConnSetupPrefix connSetupPrefix = {};
int connBlockScreenStart = 0;

int ScreenSaverBlanking = 1;
int ScreenSaverAllowExposures = 1;
int screenIsSaved = SCREEN_SAVER_OFF;

// The value a library-style call failed on, for the request to report.
XID clientErrorValue = 0;

int DPMSCapableFlag = FALSE;
int DPMSEnabled = TRUE;
}
