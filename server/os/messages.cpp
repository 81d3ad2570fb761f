// Message output, the message log and the fatal exits.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "ddx/ddx.h"
#include "dix/globals.h"
#include "vantor/os.h"

extern "C" {
char ddxErrorLog[ddxErrorLogSize];
unsigned int ddxErrorLogLength = 0;
int CoreDump = 0;
}

namespace {

// Set while FatalError or AbortServer cleans up, so that a fatal error
// raised by the clean-up itself ends the process at once.
volatile int inFatalExit = 0;

void appendToLog(const char *text, size_t n)
{
    if (n >= ddxErrorLogSize - ddxErrorLogLength) {
        // Drop the oldest n bytes so that the newest text fits behind the rest.
        size_t drop = n < ddxErrorLogLength ? n : ddxErrorLogLength;
        memmove(ddxErrorLog, ddxErrorLog + drop, ddxErrorLogLength - drop);
        ddxErrorLogLength -= drop;
    }
    memcpy(ddxErrorLog + ddxErrorLogLength, text, n);
    ddxErrorLogLength += n;
    ddxErrorLog[ddxErrorLogLength] = '\0';
}

const char *programName()
{
    if (!argvGlobal || !argvGlobal[0])
        return "Vantor";
    const char *slash = strrchr(argvGlobal[0], '/');
    return slash ? slash + 1 : argvGlobal[0];
}

[[noreturn]] void cleanUpAndExit()
{
    if (!inFatalExit) {
        inFatalExit = 1;
        ddxCleanup();
    }
    fflush(stderr);
    if (CoreDump)
        abort();
    exit(1);
}

} // namespace

extern "C" void VErrorF(const char *format, va_list args)
{
    char text[ddxErrorLogSize];
    int n = vsnprintf(text, sizeof text, format, args);
    if (n < 0)
        return;
    size_t len = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
    appendToLog(text, len);
    // A failed write to standard error is ignored: messages never fail.
    fwrite(text, 1, len, stderr);
    fflush(stderr);
}

extern "C" void ErrorF(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    VErrorF(format, args);
    va_end(args);
}

extern "C" void Error(const char *text)
{
    perror(text);
}

extern "C" void FormatAuditPrefix(const char *format)
{
    if (format[0] == ' ')
        return;
    time_t now = time(nullptr);
    char date[64];
    if (!ctime_r(&now, date))
        date[0] = '\0';
    date[strcspn(date, "\n")] = '\0';
    ErrorF("AUDIT: %s: %d %s: ", date, static_cast<int>(getpid()), programName());
}

extern "C" void AuditF(const char *format, ...)
{
    FormatAuditPrefix(format);
    va_list args;
    va_start(args, format);
    VErrorF(format, args);
    va_end(args);
}

extern "C" void FatalError(const char *format, ...)
{
    ErrorF("\nFatal server error:\n");
    va_list args;
    va_start(args, format);
    VErrorF(format, args);
    va_end(args);
    ErrorF("\n");
    cleanUpAndExit();
}

extern "C" void AbortServer(void)
{
    cleanUpAndExit();
}

extern "C" void NotImplemented(void)
{
    FatalError("Not implemented");
}

extern "C" void GiveUp(int)
{
    dispatchException = dispatchException | DE_TERMINATE;
    isItTimeToYield = 1;
}

extern "C" void AutoResetServer(int)
{
    dispatchException = dispatchException | DE_RESET;
    isItTimeToYield = 1;
}
