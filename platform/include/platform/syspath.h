// Where this build keeps the system's own files.
//
// Every system path the server and its tools open (/etc/..., /var/run,
// /var/adm, /dev/..., /proc/..., /tmp/Vantor.ini, the hosts file, the
// built-in installation root) goes through platformSystemPath. The linux
// build keeps paths as they are; the sim build places them under the
// directory named by VANTOR_SIM_ROOT, so no test touches the real machine.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Writes the path to open for `path` into buf (size bytes) and returns buf.
// Paths outside the system's own trees are copied unchanged. Returns null
// when the result does not fit, or in the sim build when a system path is
// asked for and VANTOR_SIM_ROOT is not set (so nothing real is opened).
const char *platformSystemPath(const char *path, char *buf, size_t size);

// True when `path` names one of the system's own trees that the sim build
// relocates.
int platformIsSystemPath(const char *path);

#ifdef __cplusplus
}
#endif
