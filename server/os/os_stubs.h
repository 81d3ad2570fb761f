// The XDMCP hooks that the connection code calls (xdmcp.cpp) and the LBX
// proxy I/O that the client I/O calls (lbx_io.cpp).
#pragma once

#include <sys/socket.h>

#include "dix/client.h"

#ifdef __cplusplus
extern "C" {
#endif

// Declares C-linkage entry points by which the connection and client I/O code reaches XDMCP and
// the LBX proxy; it holds no code or state. The two forward declarations let the prototypes take
// records by pointer without their layouts.
struct _OsConnection;
struct _LbxProxy;

void XdmcpStart(void);
void XdmcpRestartGeneration(void);
void XdmcpClientOpened(int fd);
void XdmcpClientClosed(int fd);
void XdmcpAddConnection(int type, const void *address, int length);
void XdmcpAddBroadcastAddress(const struct sockaddr *address);
void XdmcpAddAuthorizationName(const char *name, int length);
typedef int (*XdmcpAuthValidatorProc)(void *privateData, void *data, int packetType);
typedef int (*XdmcpAuthGeneratorProc)(void *privateData, void *data, int packetType);
// The lengths are unsigned short, so AddAuthorization, which takes unsigned int, does not match
// this type.
typedef int (*XdmcpAuthAddProc)(unsigned short nameLength, const char *name, unsigned short dataLength, char *data);
void XdmcpAddAuthentication(const char *name, int nameLength, const char *data, int dataLength,
                            XdmcpAuthValidatorProc validator, XdmcpAuthGeneratorProc generator,
                            XdmcpAuthAddProc addAuth);

// Has the same signature as the flush hook in OsConnectionRecord, so it can be stored there.
int LbxFlushProxyOutput(ClientPtr client, struct _OsConnection *oc, const char *extra, int extraCount);
void LbxHandInputToProxy(ClientPtr client, struct _LbxProxy *proxy);
int LbxAppendInput(ClientPtr client, const char *bytes, int count);

#ifdef __cplusplus
}
#endif
