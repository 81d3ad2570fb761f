// The drawing requests (ClearArea .. ImageText16) and the GetImage worker.
#pragma once

#include "vantor/client.h"
#include "vantor/gc.h"

extern "C" {

int ProcClearToBackground(ClientPtr client);
int ProcCopyArea(ClientPtr client);
int ProcCopyPlane(ClientPtr client);
int ProcPolyPoint(ClientPtr client);
int ProcPolyLine(ClientPtr client);
int ProcPolySegment(ClientPtr client);
int ProcPolyRectangle(ClientPtr client);
int ProcPolyArc(ClientPtr client);
int ProcFillPoly(ClientPtr client);
int ProcPolyFillRectangle(ClientPtr client);
int ProcPolyFillArc(ClientPtr client);
int ProcPutImage(ClientPtr client);
int ProcGetImage(ClientPtr client);
int ProcPolyText(ClientPtr client);
int ProcImageText8(ClientPtr client);
int ProcImageText16(ClientPtr client);

// Reads a rectangle of a drawable. With out null the reply and the image go
// to the client; otherwise *out gets one Xalloc'd block holding the 32-byte
// reply followed by the image (the caller frees it). An X status.
int GetDrawableImage(ClientPtr client, int format, XID drawable, int x, int y, int width, int height,
                     uint32_t planeMask, char **out);

// The drawable and GC of a drawing request: the client's cached pair when
// both IDs match (trusted clients only, so an untrusted client's lookups
// always pass the security hook), else the lookups by drawable class with
// write access and by GC type with read access. Depth and screen must
// match. The GC is validated for the drawable when their serial numbers
// differ. An X status; errorValue is set for BadDrawable and BadGC.
int dixResolveDrawableAndGC(ClientPtr client, XID drawable, XID gc, DrawableHeader **pDraw, GCRecord **pGC);

} // extern "C"
