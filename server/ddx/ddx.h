// Device-layer entry points that the rest of the server calls.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Clean-up before an abnormal end: screens back to text mode, the console
// given back, the pid file removed. Safe to call at any stage of start-up.
void ddxCleanup(void);

#ifdef __cplusplus
}
#endif
