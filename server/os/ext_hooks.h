// What the operating-system layer calls of the protocol extensions
// (SECURITY, LBX, ORV-SMT, XKEYBOARD arguments, MIT-SHM registration).
// ext_hooks.cpp holds the answers the server gives while an extension is
// not built; each extension replaces its entries there.
#pragma once

#include <stdint.h>

#include "dix/client.h"
#include "vantor/os.h"

#ifdef __cplusplus
extern "C" {
#endif

// SECURITY.
void SecurityAudit(const char *format, ...) VANTOR_PRINTF(1, 2);
// The site policy strings; *count receives their number.
char **SecurityGetSitePolicies(int *count);
int SecurityTrustMatches(ClientPtr client, XID authId);
int SecurityProcessArgument(int argc, char **argv, int i);

// XKEYBOARD command line.
int XkbProcessArguments(int argc, char **argv, int i);
void XkbUseMsg(void);

// LBX. A client that comes through a proxy has an entry in LbxClientTable.
typedef struct _LbxClient {
    int id;         // the client's LBX id
    int ignored;    // set by IgnoreClient, cleared by AttendClient
} LbxClientRecord;
extern LbxClientRecord *LbxClientTable[MAXCLIENTS];

typedef struct _LbxProxyClientEntry {
    int id;
    ClientPtr client;
} LbxProxyClientEntry;

typedef struct _LbxProxy {
    LbxProxyClientEntry *lbxClients[MAXCLIENTS];    // entry 0: the proxy's own client
    int fd;
    int maxIndex;
    void *compHandle;       // null while the stream is not compressed
    void *outputQueueFirst;
    void *outputQueueLast;
    int currentSendId;
    int (*streamStuffInput)(int fd, unsigned char *bytes, int count);
    int (*streamFlush)(int fd);
    int (*streamRead)(int fd, unsigned char *bytes, int count);
    int (*streamWritev)(int fd, struct iovec *pieces, int count);
    void (*streamCompressOn)(int fd);
    void (*streamCompressOff)(int fd);
} LbxProxyRecord;

void LbxRequeueRequest(LbxClientRecord *lbxClient);
void LbxCloseProxyClient(ClientPtr client);

// ORV-SMT.
void SmtBatchDone(ClientPtr client, uint32_t tag);
void SmtFreeClientSegment(ClientPtr client);

// MIT-SHM: the screen's shared-memory pixmap and image procedures.
struct _Screen;
void ShmRegisterFuncs(struct _Screen *screen, void *funcs);

#ifdef __cplusplus
}
#endif
