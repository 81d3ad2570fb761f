// Signal installation and the font-server authorization data.
#include <netdb.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include "vantor/os.h"

// Installs signal handlers through sigaction, and separately builds the authorization block that
// names this host to a font server. SetSignalHandler returns the previous handler, or SIG_ERR with
// the old one left in place; without SA_RESTART, interrupted calls can fail with EINTR. The font
// block is built on the first request and then shared from static storage.
extern "C" OsSigHandlerPtr SetSignalHandler(int sig, OsSigHandlerPtr handler)
{
    struct sigaction act {};
    struct sigaction old {};
    sigemptyset(&act.sa_mask);
    if (handler != SIG_IGN)
        sigaddset(&act.sa_mask, sig);
    act.sa_flags = 0;
    act.sa_handler = handler;
    if (sigaction(sig, &act, &old) < 0)
        return SIG_ERR;
    return old.sa_handler;
}

namespace {

constexpr char kFontAuthName[] = "hp-hostname-1";
constexpr int kFontAuthBlockSize = 1024;
constexpr int kFontAuthHeader = 4 + sizeof kFontAuthName;

char fontAuthBlock[kFontAuthBlockSize];
int fontAuthLength = 0;

void buildFontAuthorization()
{
    // Sized so that header and host fill the block at most: 1024 - 18 = 1006 bytes, terminator
    // included.
    char host[kFontAuthBlockSize - kFontAuthHeader];
    if (gethostname(host, sizeof host) < 0)
        host[0] = '\0';
    // A truncated gethostname result may lack its terminator.
    host[sizeof host - 1] = '\0';
    if (struct hostent *entry = gethostbyname(host); entry && entry->h_name) {
        strncpy(host, entry->h_name, sizeof host - 1);
        host[sizeof host - 1] = '\0';
    }
    int hostLen = static_cast<int>(strlen(host)) + 1;
    auto *out = reinterpret_cast<unsigned char *>(fontAuthBlock);
    // Both lengths go high byte first and count the terminators. Host "box" gives 0, 14, 0, 4 and
    // a total of 18 + 4 = 22 bytes.
    out[0] = sizeof kFontAuthName >> 8;
    out[1] = sizeof kFontAuthName & 0xff;
    out[2] = static_cast<unsigned char>(hostLen >> 8);
    out[3] = static_cast<unsigned char>(hostLen & 0xff);
    memcpy(fontAuthBlock + 4, kFontAuthName, sizeof kFontAuthName);
    memcpy(fontAuthBlock + kFontAuthHeader, host, static_cast<size_t>(hostLen));
    fontAuthLength = kFontAuthHeader + hostLen;
}

} // namespace

extern "C" int GetFontServerAuthorization(char **data, int *length)
{
    // Even an empty host name gives a nonzero length, so the block is built once. Callers get the
    // static block itself and must not free it.
    if (fontAuthLength == 0)
        buildFontAuthorization();
    *data = fontAuthBlock;
    *length = fontAuthLength;
    return 1;
}
