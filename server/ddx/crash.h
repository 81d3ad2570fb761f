// The crash handler and the panic report.
#pragma once

#include <signal.h>

#ifdef __cplusplus
extern "C" {
#endif

// Installs the crash handler for SIGILL, SIGTRAP, SIGABRT, SIGFPE, SIGBUS and
// SIGSEGV, on an alternate signal stack; notes the main stack's bounds.
void ddxInstallCrashHandler(void);
// Restores the screens and the console, writes the report up to the stack
// trace; the descriptor, or -1 when the report cannot be created.
int ddxOpenPanicFile(void);
// Finishes the report; in script form runs it in place of the process.
void ddxClosePanicFile(int fd);
// Writes the report, then ends the process with the signal.
void ddxCrashHandler(int sig, siginfo_t *info, void *context);

// The mail program and the report address of the script form. No settings
// key names them, so they stay null unless set before a crash; words with
// characters the shell would act on are never used.
extern const char *ddxPanicMailer;
extern const char *ddxPanicAddress;

#ifdef __cplusplus
}
#endif
