// Protocol-core globals used before the dispatcher exists; the dispatcher
// and the server's main take them over.
#include "dix/globals.h"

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
}
