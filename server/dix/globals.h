// Protocol-core globals that the lower layers read or set.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Bit 0 (value 1) asks for a server reset, bit 1 (value 2) for termination.
enum { DE_RESET = 1, DE_TERMINATE = 2, DE_PRIORITYCHANGE = 4 };
extern volatile int dispatchException;
// Non-zero ends the current client's turn.
extern volatile char isItTimeToYield;

extern int argcGlobal;
extern char **argvGlobal;
// The display number as text, "0" unless the command line names another.
extern char *display;

struct CursorRecord;
// The cursor of every root window, made from the cursor font at start-up.
extern struct CursorRecord *rootCursor;

// The SetScreenSaver settings (X11 values; 2 means "default" only in
// requests) and the saver state (SCREEN_SAVER_*, off at start).
extern int ScreenSaverBlanking;
extern int ScreenSaverAllowExposures;
extern int screenIsSaved;

// Display power: whether the device layer can do it, and whether it is
// enabled; main clears the second when the first is false.
extern int DPMSCapableFlag;
extern int DPMSEnabled;

#ifdef __cplusplus
}
#endif
