// Choosing the installation root at start-up.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include "vantor/xcfg.h"

// True when a server started by realUid may read and load from root: always
// for root itself; for anyone else only when root, the trees the server
// reads and loads from under it (etc, modules, boards, monitors, xic, fonts,
// keyboards) and all their ancestors are owned by root and writable by no
// one else. why (may be null) receives the reason for a refusal.
bool XcfgInstallRootTrusted(const char *root, uid_t realUid, char *why, size_t whySize);

// Sets the environment's installation root from value (the VANTORHOME
// variable, may be null) when it is trusted for realUid, and returns the root
// in use. A refused value leaves the built-in root and puts a line to print
// into message.
const char *XcfgInstallRootFromEnvironment(const char *value, uid_t realUid, char *message, size_t messageSize);
