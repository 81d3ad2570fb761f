/* The server's message calls, for xtrans's error reports (it includes
 * "os.h" when built into an X server). */
#include "vantor/os.h"
