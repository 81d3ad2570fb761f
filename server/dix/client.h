// The server's side of the client record: creation and close-down. The
// record itself is shared with the modules (vantor/client.h).
#pragma once

#include "vantor/client.h"

extern "C" {

// Creates the client of a new connection; null when no index is free below
// the client limit or memory fails (nothing is then left behind).
ClientPtr NextAvailableClient(void *ospriv);
// Closes the client according to its close-down mode.
void CloseDownClient(ClientPtr client);
// Marks the client for closing: noClientException = -1.
void MarkClientException(ClientPtr client);

} // extern "C"
