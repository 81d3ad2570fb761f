// Views into the protocol core's own tables, for the core itself and its tests.
#pragma once

#include <stdint.h>

extern "C" {

// The number of chains of the client's resource table; 0 when it has none.
int dixResourceBuckets(int client);
// The number of resources of the client.
int dixResourceCount(int client);
// The number of handler entries, including those marked for removal.
int dixBlockHandlerCount(void);

} // extern "C"
