// The pid file "/var/run/server.<display>.pid".
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The mapped path, formed on the first call from the display text; empty
// when it cannot be formed.
const char *ddxPidFilePath(void);
// 1 when the file names another process that exists.
int ddxCheckPidFile(void);
// Creates /var/run (0755) and writes the process ID.
void ddxWritePidFile(void);
// Forgets the path and whether this process wrote the file (tests).
void ddxPidFileReset(void);

#ifdef __cplusplus
}
#endif
