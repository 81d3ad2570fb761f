// Shared between the harness's dispatcher and its protocol-core stand-ins.
#pragma once

#include "dix/client.h"

extern ClientRequestProc harnessInitialVector[256];
extern int harnessClientLimit;
// Times the screen saver was activated.
extern int harnessScreenSaves;
// Drops the harness's own per-client state of a closing client.
void harnessForgetClient(ClientPtr client);
