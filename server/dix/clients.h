// Client creation and the connection set-up pseudo-requests.
#pragma once

#include <X11/Xproto.h>

#include "dix/client.h"
#include "dix/swap.h"

extern "C" {

// Highest client index plus one that may be handed out: the smaller of
// MAXCLIENTS and the open-file limit, set by main.
extern int clientLimit;

// The connection block the set-up reply carries, its prefix, and the
// offset of the first screen entry in the block.
extern char *ConnectionInfo;
extern xConnSetupPrefix connSetupPrefix;
extern int connBlockScreenStart;

// The request vector of a client whose set-up is not done: index 1 reads
// the connection prefix, index 2 establishes the connection.
extern RequestProc InitialVector[3];

// Fills the record of a new client with index i and connection ospriv.
void InitClient(ClientPtr client, int i, void *ospriv);
// First pseudo-request: reads the byte-order byte and rewrites itself as
// the second one over the authorization name and data.
int ProcInitialConnection(ClientPtr client);
// Second pseudo-request: checks the version and authorization and sends
// the set-up reply.
int ProcEstablishConnection(ClientPtr client);
// Sends the set-up reply: the refusal with its reason (the client is then
// marked for closing) or, with a null reason, the connection block.
int SendConnectionSetup(ClientPtr client, const char *reason);
// Raises the running-client count.
void IncrementClientCount(void);
// Builds the private area of the server's own client; FALSE when memory
// fails. FreeServerClientPrivates frees it at the end of a generation.
int InitClientPrivates(ClientPtr client);
void FreeServerClientPrivates(void);
// Releases every retain-temporary client whose connection is gone.
void CloseDownRetainedResources(void);
// The owner of an existing resource the asker may read, or null for the
// server's own IDs and unknown clients.
ClientPtr LookupClient(XID id, ClientPtr asker);
// Forgets a freed drawable or GC in every client's lookup cache.
void FlushClientCaches(XID id);

} // extern "C"
