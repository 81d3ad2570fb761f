// The dispatcher: serves the ready clients of each generation.
#pragma once

#include "dix/client.h"

extern "C" {

// Server grab: 0 none, 1 active, 2 kick-out (a grab has just started and
// the current pass over the ready clients stops).
enum { GrabNone = 0, GrabActive = 1, GrabKickout = 2 };
extern int grabState;
// The client holding the server grab, and the clients waiting for it
// (one bit per client index).
extern ClientPtr grabClient;
enum { GrabWaiterWords = MAXCLIENTS / 32 };
extern uint32_t grabWaiters[GrabWaiterWords];

// The client whose requests are being served; null between turns.
extern ClientPtr requestingClient;

// Lowest client index that may be free; running-client count.
extern int nextFreeClientID;
extern int nClients;

// Largest request length in 4-byte units that is executed.
enum : uint32_t { MaxRequestUnits = 1048575 };

// Runs one generation until dispatchException is set after a pass.
void Dispatch(void);
// Installs the input-check pair: input is pending while the words differ.
void SetInputCheck(volatile int *c0, volatile int *c1);
// Sends a 32-byte error to the client (swapped for a swapped client).
void SendErrorToClient(ClientPtr client, unsigned majorCode, unsigned minorCode, XID resId, int errorCode);
// Closes every client but the server's own.
void KillAllClients(void);

} // extern "C"
