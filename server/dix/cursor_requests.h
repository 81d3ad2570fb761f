// The core cursor requests and the screen saver, host access and client
// control requests.
#pragma once

#include "dix/client.h"

extern "C" {

int ProcCreateCursor(ClientPtr client);
int ProcCreateGlyphCursor(ClientPtr client);
int ProcFreeCursor(ClientPtr client);
int ProcRecolorCursor(ClientPtr client);
int ProcQueryBestSize(ClientPtr client);
int ProcSetScreenSaver(ClientPtr client);
int ProcGetScreenSaver(ClientPtr client);
int ProcForceScreenSaver(ClientPtr client);
int ProcChangeHosts(ClientPtr client);
int ProcListHosts(ClientPtr client);
int ProcChangeAccessControl(ClientPtr client);
int ProcChangeCloseDownMode(ClientPtr client);
int ProcKillClient(ClientPtr client);

} // extern "C"
