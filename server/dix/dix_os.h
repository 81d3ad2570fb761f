// Protocol-core services that the operating-system layer calls: the work
// queue, block and wakeup handlers, callback lists, fake IDs, the screen
// saver, the input check and the swapped set-up prefix.
#pragma once

#include <stdint.h>

#include <X11/X.h>
#include <X11/Xproto.h>

#include "dix/client.h"
#include "vantor/hooks.h"

extern "C" {

// A new server-made ID in the range of client index i.
XID FakeClientID(int i);

// Screen saver: the settings (milliseconds) and the action.
extern uint32_t ScreenSaverTime;
extern uint32_t ScreenSaverInterval;
// on: SCREEN_SAVER_* below; mode: ScreenSaverReset or ScreenSaverActive (X11/X.h).
enum { SCREEN_SAVER_ON = 0, SCREEN_SAVER_OFF = 1, SCREEN_SAVER_FORCER = 2, SCREEN_SAVER_CYCLE = 3 };
void SaveScreens(int on, int mode);

extern TimeStamp lastDeviceEventTime;

// Two pointers to words; device input is pending while the words differ.
extern volatile int *checkForInput[2];

// Writes the 8-byte connection set-up prefix byte-swapped.
void WriteSConnSetupPrefix(ClientPtr client, xConnSetupPrefix *prefix);

} // extern "C"
