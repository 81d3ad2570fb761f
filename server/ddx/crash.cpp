// The crash handler: when the server faults, the screens go back to text
// mode and the console is given back first; then a panic report is written
// with the newest messages, the settings file, a register dump and a
// symbolic backtrace through the loaded modules, and the process ends with
// the signal. With a mail program and a report address the report is a
// shell script that mails itself, run in place of the server.
#include "ddx/crash.h"

#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

#include "ddx/ddx.h"
#include "dix/globals.h"
#include "platform/syspath.h"
#include "vantor/loader.h"
#include "vantor/os.h"

extern "C" {
const char *ddxPanicMailer = nullptr;
const char *ddxPanicAddress = nullptr;
}

namespace {

constexpr int kMaxTraceLines = 32;
constexpr char kDelimiter[] = "END_OF_PANIC_FILE";
constexpr int kSignals[] = {SIGILL, SIGTRAP, SIGABRT, SIGFPE, SIGBUS, SIGSEGV};

// The handler runs here, so that a stack overflow still gets its report.
alignas(16) char alternateStack[65536];

// The main stack's mapping (found at installation, taken again at the
// crash since the stack grows) and the frame of main; the backtrace never
// reads a frame outside the mapping.
uintptr_t stackLow = 0;
uintptr_t stackHigh = 0;
uintptr_t mainFrame = 0;

// The report being written.
char panicPath[4096];
bool scriptForm = false;
bool atLineStart = true;

// Parses "low-high" at the start of a maps line.
bool parseRange(const char *line, size_t n, uintptr_t &low, uintptr_t &high)
{
    uintptr_t v[2] = {0, 0};
    size_t i = 0;
    for (int k = 0; k < 2; k++) {
        size_t digits = 0;
        for (; i < n; i++, digits++) {
            char c = line[i];
            int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (d < 0)
                break;
            v[k] = v[k] * 16 + uintptr_t(d);
        }
        if (!digits || (k == 0 && (i >= n || line[i++] != '-')))
            return false;
    }
    low = v[0];
    high = v[1];
    return true;
}

// The mapping of /proc/self/maps that holds address, as [low, high). Reads
// with plain system calls into static storage, so the crash handler can
// use it too.
bool mappingOf(uintptr_t address, uintptr_t &low, uintptr_t &high)
{
    int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    static char buffer[4096];
    size_t held = 0;
    bool found = false;
    for (;;) {
        ssize_t got = read(fd, buffer + held, sizeof buffer - held);
        if (got <= 0)
            break;
        held += size_t(got);
        size_t start = 0;
        while (const char *nl = static_cast<const char *>(memchr(buffer + start, '\n', held - start))) {
            size_t end = size_t(nl - buffer);
            uintptr_t a = 0, b = 0;
            if (parseRange(buffer + start, end - start, a, b) && address >= a && address < b) {
                low = a;
                high = b;
                found = true;
                break;
            }
            start = end + 1;
        }
        if (found)
            break;
        // A line longer than the buffer is dropped; lines of maps are short.
        if (start == 0 && held == sizeof buffer)
            start = held;
        memmove(buffer, buffer + start, held - start);
        held -= start;
    }
    close(fd);
    return found;
}

bool frameInStack(uintptr_t fp)
{
    return fp >= stackLow && stackHigh >= 8 && fp <= stackHigh - 8 && (fp & 3) == 0;
}

// The outermost frame of the program's own code: its return address leads
// out of the program's text (into the C library's start-up).
void findMainFrame()
{
    uintptr_t textLow = 0, textHigh = 0;
    if (!mappingOf(reinterpret_cast<uintptr_t>(&findMainFrame), textLow, textHigh))
        return;
    uintptr_t fp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    for (int depth = 0; depth < 256 && frameInStack(fp); depth++) {
        const uintptr_t *frame = reinterpret_cast<const uintptr_t *>(fp);
        uintptr_t ret = frame[1];
        if (ret < textLow || ret >= textHigh) {
            mainFrame = fp;
            return;
        }
        uintptr_t next = frame[0];
        if (next <= fp)
            return;
        fp = next;
    }
}

void writeAll(int fd, const char *text, size_t n)
{
    while (fd >= 0 && n > 0) {
        ssize_t w = write(fd, text, n);
        if (w <= 0)
            return;
        text += w;
        n -= static_cast<size_t>(w);
    }
}

// Copied text: in script form a line that reads like the here-document's
// end is shifted by one blank, so the copy cannot end the document early.
void writeCopied(int fd, const char *text, size_t n)
{
    if (!scriptForm) {
        writeAll(fd, text, n);
        return;
    }
    constexpr size_t kDelimiterLength = sizeof kDelimiter - 1;
    for (size_t i = 0; i < n;) {
        if (atLineStart && n - i >= kDelimiterLength && memcmp(text + i, kDelimiter, kDelimiterLength) == 0)
            writeAll(fd, " ", 1);
        const char *newline = static_cast<const char *>(memchr(text + i, '\n', n - i));
        size_t end = newline ? static_cast<size_t>(newline - text) + 1 : n;
        writeAll(fd, text + i, end - i);
        atLineStart = newline != nullptr;
        i = end;
    }
}

void writeText(int fd, const char *text)
{
    writeAll(fd, text, strlen(text));
    atLineStart = true;
}

// Words that go into the script unquoted: no character the shell acts on.
bool plainWord(const char *s)
{
    if (!s || !*s)
        return false;
    for (; *s; s++) {
        char c = *s;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || strchr("@._+-/=,%", c);
        if (!ok)
            return false;
    }
    return true;
}

void writeRegisters(int fd, const ucontext_t *uc)
{
    const greg_t *r = uc->uc_mcontext.gregs;
    char text[512];
    snprintf(text, sizeof text,
             "%%eax     0x%08lx      %%ecx     0x%08lx      %%edx     0x%08lx\n"
             "%%ebx     0x%08lx      %%esp     0x%08lx      %%ebp     0x%08lx\n"
             "%%esi     0x%08lx      %%edi     0x%08lx      %%eip     0x%08lx\n"
             "%%eflags  0x%08lx      %%trapno  0x%02lx\n\n",
             static_cast<unsigned long>(r[REG_EAX]), static_cast<unsigned long>(r[REG_ECX]),
             static_cast<unsigned long>(r[REG_EDX]), static_cast<unsigned long>(r[REG_EBX]),
             static_cast<unsigned long>(r[REG_UESP]), static_cast<unsigned long>(r[REG_EBP]),
             static_cast<unsigned long>(r[REG_ESI]), static_cast<unsigned long>(r[REG_EDI]),
             static_cast<unsigned long>(r[REG_EIP]), static_cast<unsigned long>(r[REG_EFL]),
             static_cast<unsigned long>(r[REG_TRAPNO]));
    writeText(fd, text);
}

void writeTraceLine(int fd, uintptr_t address)
{
    char text[8300];
    const LoaderSymbol *s = XdlSearch(reinterpret_cast<void *>(address));
    if (s && s->name)
        snprintf(text, sizeof text, "0x%08lx: %s+%lx\n", static_cast<unsigned long>(address), s->name,
                 static_cast<unsigned long>(address - reinterpret_cast<uintptr_t>(s->value)));
    else
        snprintf(text, sizeof text, "0x%08lx: ???\n", static_cast<unsigned long>(address));
    writeText(fd, text);
}

void writeBacktrace(int fd, const ucontext_t *uc)
{
    uintptr_t address = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_EIP]);
    uintptr_t fp = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_EBP]);
    // The stack may have grown since the handler was installed: its mapping
    // is the one that holds the first frame now.
    uintptr_t low = 0, high = 0;
    if (mappingOf(fp, low, high) && low <= stackHigh && high >= stackLow) {
        stackLow = low;
        stackHigh = high;
    }
    for (int line = 0; line < kMaxTraceLines; line++) {
        writeTraceLine(fd, address);
        // main is the last function listed; frames outside the stack's
        // mapping are never read.
        if (!fp || fp == mainFrame || !frameInStack(fp))
            return;
        const uintptr_t *frame = reinterpret_cast<const uintptr_t *>(fp);
        uintptr_t next = frame[0];
        address = frame[1];
        if (next <= fp || !frameInStack(next))
            return;
        fp = next;
    }
}

} // namespace

extern "C" void ddxInstallCrashHandler(void)
{
    uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (!mappingOf(here, stackLow, stackHigh))
        stackLow = stackHigh = 0;
    findMainFrame();

    stack_t alt = {};
    alt.ss_sp = alternateStack;
    alt.ss_size = sizeof alternateStack;
    alt.ss_flags = 0;
    sigaltstack(&alt, nullptr);

    struct sigaction crash = {};
    crash.sa_sigaction = ddxCrashHandler;
    crash.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&crash.sa_mask);
    for (int sig : kSignals)
        sigaction(sig, &crash, nullptr);
}

extern "C" int ddxOpenPanicFile(void)
{
    ddxCleanup();

    scriptForm = ddxInfo.config && plainWord(ddxPanicMailer) && plainWord(ddxPanicAddress);
    atLineStart = true;
    char var[4096], adm[4096];
    if (platformSystemPath("/var", var, sizeof var))
        mkdir(var, 0755);
    if (!platformSystemPath("/var/adm", adm, sizeof adm))
        return -1;
    if (mkdir(adm, 0755) == 0)
        chmod(adm, 0755);
    struct stat st;
    if (lstat(adm, &st) != 0 || !S_ISDIR(st.st_mode))
        return -1;
    char name[4096];
    int n = snprintf(name, sizeof name, "/var/adm/X%spanic", display ? display : "0");
    if (n < 0 || size_t(n) >= sizeof name || !platformSystemPath(name, panicPath, sizeof panicPath))
        return -1;
    unlink(panicPath);
    int fd = open(panicPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;

    if (scriptForm) {
        writeText(fd, "#!/bin/sh\n");
        writeText(fd, ddxPanicMailer);
        writeText(fd, " ");
        writeText(fd, ddxPanicAddress);
        // The quoted delimiter: nothing copied below is expanded by the shell.
        writeText(fd, " << 'END_OF_PANIC_FILE'\n\n");
    }
    writeText(fd, "*** Error Log ***\n\n");
    writeCopied(fd, ddxErrorLog, strnlen(ddxErrorLog, ddxErrorLogSize - 1));
    sync();

    char ini[4096];
    int in = platformSystemPath("/etc/Vantor.ini", ini, sizeof ini) ? open(ini, O_RDONLY | O_CLOEXEC) : -1;
    if (in >= 0) {
        writeText(fd, "\n\n*** Vantor.ini ***\n\n");
        static char piece[8192];
        ssize_t got;
        while ((got = read(in, piece, sizeof piece)) > 0)
            writeCopied(fd, piece, static_cast<size_t>(got));
        close(in);
    }
    writeText(fd, "\n\n*** Stack Trace ***\n\n");
    sync();
    return fd;
}

extern "C" void ddxClosePanicFile(int fd)
{
    if (fd < 0)
        return;
    if (!scriptForm) {
        fchmod(fd, 0644);
        close(fd);
        sync();
        return;
    }
    if (!atLineStart)
        writeText(fd, "\n");
    writeText(fd, "END_OF_PANIC_FILE\n");
    fchmod(fd, 0755);
    close(fd);
    sync();
    execlp(panicPath, panicPath, static_cast<char *>(nullptr));
}

extern "C" void ddxCrashHandler(int sig, siginfo_t *, void *context)
{
    signal(sig, SIG_DFL);
    int fd = ddxOpenPanicFile();
    const auto *uc = static_cast<const ucontext_t *>(context);
    writeRegisters(fd, uc);
    writeBacktrace(fd, uc);
    ddxClosePanicFile(fd);

    // End with the signal, also for one that was raised rather than caused
    // by the instruction (returning would just go on).
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
}
