// Window properties: the request handlers and the operations the rest of
// the server and the modules call.
#pragma once

#include <X11/X.h>

#include "vantor/client.h"
#include "vantor/property.h"
#include "vantor/window.h"

extern "C" {

// Answers of SecurityCheckPropertyAccess.
enum { SecurityAllowOperation = 0, SecurityIgnoreOperation = 1, SecurityErrorOperation = 2 };

int ProcChangeProperty(ClientPtr client);
int ProcGetProperty(ClientPtr client);
int ProcRotateProperties(ClientPtr client);
int ProcListProperties(ClientPtr client);
int ProcDeleteProperty(ClientPtr client);

// The store operation. mode PropModeReplace, PropModePrepend or
// PropModeAppend; count units of format bits at value. With sendEvent a
// PropertyNotify NewValue follows. Success, BadMatch or BadAlloc (the
// property is then as it was).
int ChangeWindowProperty(WindowRecord *pWin, Atom property, Atom type, int format, int mode, unsigned long count,
                         void *value, int sendEvent);
// Removes the property with a PropertyNotify Deleted; a missing one is no
// error. Success.
int DeleteProperty(WindowRecord *pWin, Atom propName);
// Every property of a window that is being destroyed.
void DeleteAllWindowProperties(WindowRecord *pWin);

} // extern "C"
