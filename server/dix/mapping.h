// The core requests that read and change the keyboard and pointer mappings
// and controls, ring the bell, read the key state and the pointer's motion
// history.
#pragma once

#include "dix/client.h"

extern "C" {

int ProcSetModifierMapping(ClientPtr client);
int ProcChangeKeyboardMapping(ClientPtr client);
int ProcSetPointerMapping(ClientPtr client);
int ProcGetKeyboardMapping(ClientPtr client);
int ProcGetModifierMapping(ClientPtr client);
int ProcGetPointerMapping(ClientPtr client);
int ProcChangeKeyboardControl(ClientPtr client);
int ProcGetKeyboardControl(ClientPtr client);
int ProcChangePointerControl(ClientPtr client);
int ProcGetPointerControl(ClientPtr client);
int ProcBell(ClientPtr client);
int ProcQueryKeymap(ClientPtr client);
int ProcGetMotionEvents(ClientPtr client);

// The proxy extension's cached keyboard and modifier maps are stale.
void LbxInvalidateKeyboardMapTag(void);
void LbxInvalidateModifierMapTag(void);

} // extern "C"
