// The selection table and the handlers of the atom, selection and
// server-grab requests.
#pragma once

#include <X11/X.h>

#include "vantor/client.h"
#include "vantor/hooks.h"
#include "vantor/window.h"

extern "C" {

// One selection: the time of its last ownership change and its owner
// (window ID 0, window and client null when there is none).
struct Selection {
    Atom selection;
    TimeStamp lastTimeChanged;
    Window window;
    WindowRecord *pWin;
    ClientPtr client;
};

// The table; it grows by one record per new selection atom and is emptied
// at the start of each Dispatch.
extern Selection *CurrentSelections;
extern int NumCurrentSelections;

void InitSelections(void);
// Clear the owner of every selection owned by the window or the client;
// the record and its time stay.
void DeleteWindowFromAnySelections(WindowRecord *pWin);
void DeleteClientFromAnySelections(ClientPtr client);

int ProcSetSelectionOwner(ClientPtr client);
int ProcGetSelectionOwner(ClientPtr client);
int ProcConvertSelection(ClientPtr client);
int ProcInternAtom(ClientPtr client);
int ProcGetAtomName(ClientPtr client);
int ProcGrabServer(ClientPtr client);
int ProcUngrabServer(ClientPtr client);

} // extern "C"
