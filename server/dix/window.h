// The protocol core's window operations: the tree, creation and
// destruction, attributes, configuration, mapping and stacking. The
// device part of each operation goes through the screen's procedure slots.
#pragma once

#include <stdint.h>

#include <X11/X.h>
#include <X11/Xproto.h>

#include "dix/client.h"
#include "vantor/window.h"

extern "C" {

struct CursorRecord;

WindowRecord *AllocateWindow(ScreenRecord *pScreen);
int CreateRootWindow(ScreenRecord *pScreen);
void InitRootWindow(WindowRecord *pWin);
// x, y: the outer corner relative to the parent. The caller adds the resource.
WindowRecord *CreateWindow(XID wid, WindowRecord *pParent, int x, int y, unsigned int w, unsigned int h,
                           unsigned int bw, unsigned int windowClass, uint32_t vmask, const XID *vlist, int depth,
                           ClientPtr client, uint32_t visual, int *error);
// The RT_WINDOW delete procedure (declared with the other delete procedures too).
int DeleteWindow(void *value, XID wid);
void DestroySubwindows(WindowRecord *pWin, ClientPtr client);
int ChangeWindowAttributes(WindowRecord *pWin, uint32_t vmask, const XID *vlist, ClientPtr client);
void GetWindowAttributes(WindowRecord *pWin, ClientPtr client, xGetWindowAttributesReply *reply);

int MakeWindowOptional(WindowRecord *pWin);
void CheckWindowOptionalNeed(WindowRecord *pWin);
void DisposeWindowOptional(WindowRecord *pWin);

RegionRecord *CreateUnclippedWinSize(WindowRecord *pWin);
void ClippedRegionFromBox(WindowRecord *pWin, RegionRecord *region, int x, int y, int w, int h);
WindowRecord *RealChildHead(WindowRecord *pWin);
int PointInWindowIsVisible(WindowRecord *pWin, int x, int y);
int VisibleBoundingBoxFromPoint(WindowRecord *pWin, int x, int y, BoxRecord *box);
void HandleSaveSet(ClientPtr client);

int ConfigureWindow(WindowRecord *pWin, uint32_t mask, const XID *vlist, ClientPtr client);
int CirculateWindow(WindowRecord *pParent, int direction, ClientPtr client);
int ReparentWindow(WindowRecord *pWin, WindowRecord *pParent, int x, int y, ClientPtr client);
int MapSubwindows(WindowRecord *pParent, ClientPtr client);
void UnmapSubwindows(WindowRecord *pWin);

// The request handlers.
int ProcCreateWindow(ClientPtr client);
int ProcChangeWindowAttributes(ClientPtr client);
int ProcGetWindowAttributes(ClientPtr client);
int ProcDestroyWindow(ClientPtr client);
int ProcDestroySubwindows(ClientPtr client);
int ProcChangeSaveSet(ClientPtr client);
int ProcReparentWindow(ClientPtr client);
int ProcMapWindow(ClientPtr client);
int ProcMapSubwindows(ClientPtr client);
int ProcUnmapWindow(ClientPtr client);
int ProcUnmapSubwindows(ClientPtr client);
int ProcConfigureWindow(ClientPtr client);
int ProcCirculateWindow(ClientPtr client);
int ProcGetGeometry(ClientPtr client);
int ProcQueryTree(ClientPtr client);
int ProcTranslateCoords(ClientPtr client);
// Fills a GetGeometry reply for the drawable the request names; a status.
int GetDrawableGeometry(ClientPtr client, xGetGeometryReply *reply);

} // extern "C"
