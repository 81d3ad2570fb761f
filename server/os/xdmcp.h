// The display side of XDMCP: finding a display manager, asking it to
// manage this display, and watching the session. The hooks the connection
// code calls are declared in os_stubs.h; this header adds the command line,
// the wait-loop handlers and the state the tests look at.
#pragma once

#include <stdint.h>

#include "os/os_stubs.h"

#ifdef __cplusplus
extern "C" {
#endif

// States of xdmcpState.
enum {
    XdmcpStateQuery = 0,
    XdmcpStateBroadcast = 1,
    XdmcpStateIndirect = 2,
    XdmcpStateCollectQuery = 3,
    XdmcpStateCollectBroadcastQuery = 4,
    XdmcpStateCollectIndirectQuery = 5,
    XdmcpStateStartConnection = 6,
    XdmcpStateAwaitRequestResponse = 7,
    XdmcpStateAwaitManageResponse = 8,
    XdmcpStateManage = 9,
    XdmcpStateRunSession = 10,
    XdmcpStateOff = 11,
    XdmcpStateAwaitUserInput = 12,
    XdmcpStateKeepalive = 13,
    XdmcpStateAwaitAliveResponse = 14,
};

// The options -query, -broadcast, -indirect, -port, -once, -class, -cookie
// and -displayID; returns the index of the first argument not consumed (i
// when argv[i] is none of them).
int XdmcpProcessOption(int argc, char **argv, int i);
void XdmcpUsage(void);

// The wait loop's block and wakeup handlers (timeout is a struct timeval **,
// set an FdSet *).
void XdmcpBlock(void *data, void *timeout, void *set);
void XdmcpWakeup(void *data, int result, void *set);

extern int32_t xdmcpState;
extern int32_t xdmcpInitialState;
extern int xdmcpSocket;
extern uint32_t xdmcpSessionId;
extern uint32_t xdmcpRetransmitTime;
extern uint32_t xdmcpRetransmitCount;
extern uint32_t xdmcpKeepaliveDormancy;

// Tests only: closes the socket and forgets every setting and registration.
void XdmcpShutdown(void);

#ifdef __cplusplus
}
#endif
