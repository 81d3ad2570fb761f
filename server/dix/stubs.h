// Procedures of protocol-core layers not built yet that the built layers
// call. Each is defined in stubs.cpp and reports itself when reached.
#pragma once

#include <stdint.h>

#include <X11/X.h>

#include "vantor/client.h"

extern "C" {

struct ColormapRecord;
struct GrabRecord;
struct WindowRecord;

// Delete procedures of the predefined resource types.
int DeleteWindow(void *value, XID id);
int FreeGC(void *value, XID id);
int CloseFont(void *value, XID id);
int FreeCursor(void *value, XID id);
int FreeColormap(void *value, XID id);
int FreeClientPixels(void *value, XID id);
int DeletePassiveGrab(void *value, XID id);

// Drops the ID from every client's drawable and GC lookup caches.
void FlushClientCaches(XID id);
// Reparents or maps the windows of a closing client's save set.
void HandleSaveSet(ClientPtr client);
// Enlarges a colormap's private array to count words; FALSE when memory fails.
int dixGrowColormapPrivates(ColormapRecord *pmap, int count);
// Processes pending device input.
void ProcessInputEvents(void);
// Sets each screen entry's current input mask in the connection block,
// starting at the first screen entry, from the root windows' selections.
void UpdateRootInputMasks(char *firstScreen);
// Drops the client from every selection it owns.
void DeleteClientFromAnySelections(ClientPtr client);
// Releases the client's active pointer and keyboard grabs.
void ReleaseActiveGrabs(ClientPtr client);
// Drops the client's font requests in progress.
void DeleteClientFontStuff(ClientPtr client);
// Set by -terminate: the server ends instead of resetting.
extern int terminateAtReset;
// Empties the selection table.
void InitSelections(void);
// The size of a bare GC record, where a screen's GC private total starts.
uint32_t dixBareGCSize(void);
// The resource ID of the client a grab belongs to.
XID dixGrabResource(const GrabRecord *grab);
// Activates the automatic pointer grab after a delivered ButtonPress.
void ActivateAutomaticPointerGrab(ClientPtr client, WindowRecord *win, uint32_t mask, int ownerEvents);
// TRUE while the core pointer is actively grabbed.
int dixPointerGrabbed(void);
// Gives the window its own optional record; FALSE when memory fails.
int MakeWindowOptional(WindowRecord *win);
// Frees the window's optional record when it holds only inherited values.
void CheckWindowOptionalNeed(WindowRecord *win);

} // extern "C"
