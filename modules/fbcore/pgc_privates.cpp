// The base module's private indices and the per-screen frame-buffer
// layout. The indices stay -1 until the screen set-up allocates them.
#include "vantor/pgc.h"

extern "C" {

constinit int pgcGCIndex = -1;
constinit int pgcWindowIndex = -1;
constinit int pgcPixmapIndex = -1;
constinit int pgcWinDrawOpsIndex = -1;
constinit int pgcPixDrawOpsIndex = -1;
constinit int pexWindowIndex = -1;
constinit int pgcScreenIndex = -1;

constinit PgcFbLayoutRec pgcFbLayout[MAXSCREENS] = {};

} // extern "C"
