// The operating-system side of LBX proxy clients (see lbx_io.cpp). The LBX
// extension calls these; LbxFlushProxyOutput is the flush procedure of
// proxy clients' connection records.
#pragma once

#include "os/os_stubs.h"
#include "os/osdep.h"

#ifdef __cplusplus
extern "C" {
#endif

void LbxAttachClientFd(ClientPtr client, int pending);
void LbxMarkClientReady(ClientPtr client);
// count, 0 for count 0, -1 when the client is lost.
int LbxBufferClientOutput(ClientPtr client, OsCommPtr oc, const char *bytes, int count, int noCompress);
int LbxWriteUncompressed(ClientPtr client, int count, const char *bytes);
int LbxQueueProxyOutput(struct _LbxProxy *proxy, ClientPtr client, OutputBufferPtr out);
void LbxFlushProxyClients(struct _LbxProxy *proxy);
void LbxFreeProxyQueue(struct _LbxProxy *proxy);
int LbxPrepareLargeRequest(ClientPtr client, int total);
int LbxAppendLargeRequest(ClientPtr client, const char *bytes, int count);
// The request size in bytes.
int LbxFinishLargeRequest(ClientPtr client);

#ifdef __cplusplus
}
#endif
