// The pixmap and GC requests (CreatePixmap .. FreeGC).
#pragma once

#include "vantor/client.h"
#include "vantor/gc.h"

extern "C" {

int ProcCreatePixmap(ClientPtr client);
int ProcFreePixmap(ClientPtr client);
int ProcCreateGC(ClientPtr client);
int ProcChangeGC(ClientPtr client);
int ProcCopyGC(ClientPtr client);
int ProcSetDashes(ClientPtr client);
int ProcSetClipRectangles(ClientPtr client);
int ProcFreeGC(ClientPtr client);

// A GC named by a request: the client's cached one when the ID matches
// and the client is trusted, else the secured lookup; null (errorValue =
// id) when there is none.
GCRecord *dixLookupGC(ClientPtr client, XID id, uint32_t accessMode);

} // extern "C"
