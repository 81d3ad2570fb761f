// Messages, memory and fatal errors: the bottom layer that the server and
// every loaded module call. All names are exported to modules.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <sys/time.h>

#if defined(__GNUC__)
#define VANTOR_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define VANTOR_PRINTF(f, a)
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Size of the message log, including its terminating zero byte.
enum { ddxErrorLogSize = 8192 };

// The newest messages, at most 8191 bytes of them, always zero-terminated.
// The crash report copies it; it is never cleared while the server runs.
extern char ddxErrorLog[ddxErrorLogSize];
// Bytes held in ddxErrorLog (its string length).
extern unsigned int ddxErrorLogLength;

// While non-zero, a failed Xalloc, Xcalloc or Xrealloc ends the server.
extern int Must_have_memory;
// Set by -core: fatal exits abort (writing a core dump) instead of exiting.
extern int CoreDump;

// Formats a message, appends it to ddxErrorLog and writes it to standard
// error. Messages longer than 8191 characters are cut.
void ErrorF(const char *format, ...) VANTOR_PRINTF(1, 2);
void VErrorF(const char *format, va_list args) VANTOR_PRINTF(1, 0);
// Prints text, ": " and the system's text for errno; not logged.
void Error(const char *text);
// An audit line: "AUDIT: date: pid program: " then the message. A format
// that begins with a blank continues the previous line without a prefix.
void AuditF(const char *format, ...) VANTOR_PRINTF(1, 2);
void FormatAuditPrefix(const char *format);

// Prints "\nFatal server error:\n", the message and "\n", cleans up the
// device layer and exits with status 1 (aborts with -core).
[[noreturn]] void FatalError(const char *format, ...) VANTOR_PRINTF(1, 2);
// The clean-up and exit half of FatalError, without a message.
[[noreturn]] void AbortServer(void);
// Filler of request vector entries that have no procedure.
[[noreturn]] void NotImplemented(void);

// SIGINT and SIGTERM: ask the dispatcher to end the server.
void GiveUp(int sig);
// SIGHUP: ask the dispatcher to reset the server.
void AutoResetServer(int sig);

// Milliseconds of the time of day, modulo 2^32.
unsigned long GetTimeInMillis(void);
// Lowers *timeout to delay milliseconds when that is shorter; a null
// *timeout is pointed at a static value holding the delay.
void AdjustWaitForDelay(struct timeval **timeout, unsigned long delay);

// Memory. Sizes are rounded up to a multiple of 4; a size of 0 or less
// gives null. The NF forms end the server instead of returning null.
void *Xalloc(long size);
void *XNFalloc(long size);
void *Xcalloc(long size);
void *Xrealloc(void *ptr, long size);
void *XNFrealloc(void *ptr, long size);
void Xfree(void *ptr);

typedef void (*OsSigHandlerPtr)(int);
// Installs handler for sig with no flags; sig is blocked while the handler
// runs unless it is SIG_IGN. Returns the previous handler.
OsSigHandlerPtr SetSignalHandler(int sig, OsSigHandlerPtr handler);

// The "hp-hostname-1" authorization data sent to font servers; returns 1.
int GetFontServerAuthorization(char **data, int *length);

#ifdef __cplusplus
}
#endif
