// The authorization protocol table and the authority file named by -auth,
// reloaded whenever its modification time advances.
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <X11/Xauth.h>

#include "dix/dix_os.h"
#include "os/auth.h"
#include "os/os_stubs.h"
#include "os/osapi.h"
#include "platform/syspath.h"
#include "vantor/os.h"

namespace {

// Routes each authorization request to the protocol whose name it carries, through a constant
// table of procedures. CheckAuthorization is the entry for a new connection: it looks at the
// authority file's modification time, reloads the file when needed, and switches local host access
// off or on by whether usable entries were found. Only then does it ask the protocol about the
// client's data. ResetAuthorization empties the protocols and forces a reload at the next check.
struct AuthProtocol {
    unsigned short nameLength;
    const char *name;
    AuthAddFunc add;
    // Called without a null test, so each row must supply it. The other procedures may be null,
    // and the loops then pass over the row.
    AuthCheckFunc check;
    AuthResetFunc reset;
    AuthToIDFunc toId;
    AuthFromIDFunc fromId;
    AuthRemoveFunc remove;
    AuthGenerateFunc generate;
};

// nameLength must equal the length of name without its terminator, for instance 18 for
// MIT-MAGIC-COOKIE-1. The order matters only to AuthorizationFromID, where the first protocol that
// knows the id wins.
constinit const AuthProtocol protocols[] = {
    {
        .nameLength = 18,
        .name = "MIT-MAGIC-COOKIE-1",
        .add = MitCookieAdd,
        .check = MitCookieCheck,
        .reset = MitCookieReset,
        .toId = MitCookieToId,
        .fromId = MitCookieFromId,
        .remove = MitCookieRemove,
        .generate = MitCookieGenerate,
    },
    {
        .nameLength = 19,
        .name = "XDM-AUTHORIZATION-1",
        .add = XdmCookieAdd,
        .check = XdmCookieCheck,
        .reset = XdmCookieReset,
        .toId = XdmCookieToId,
        .fromId = XdmCookieFromId,
        .remove = XdmCookieRemove,
        .generate = nullptr,
    },
    {
        .nameLength = 19,
        .name = "XC-QUERY-SECURITY-1",
        .add = nullptr,
        .check = SecurityQueryCheck,
        .reset = nullptr,
        .toId = nullptr,
        .fromId = nullptr,
        .remove = nullptr,
        .generate = nullptr,
    },
};

char *authorizationFile = nullptr;
// Starts true so that the first check loads the file, and is set again by a reset even if the file
// has not changed.
bool reloadAuthorization = true;
time_t authorizationFileTime = 0;

bool matches(const AuthProtocol &p, unsigned int nameLength, const char *name)
{
    // The length goes first because a client's name has no terminator and memcmp must not run past
    // it. Two protocols share length 19, so the bytes decide.
    return p.nameLength == nameLength && memcmp(p.name, name, nameLength) == 0;
}

// The file to open for the -auth name (system paths land under the
// simulated root in the sim build).
const char *authorityPath(char *buf, size_t size)
{
    if (!authorizationFile)
        return nullptr;
    return platformSystemPath(authorizationFile, buf, size);
}

} // namespace

extern "C" {

void OsRandomBytes(unsigned char *bytes, unsigned int count)
{
    unsigned int got = 0;
    while (got < count) {
        // getrandom may deliver fewer bytes than asked for, so the loop continues behind those
        // already there. A failure ends the server rather than leaving a predictable cookie.
        ssize_t n = getrandom(bytes + got, count - got, 0);
        if (n <= 0)
            FatalError("cannot read random bytes for an authorization cookie");
        got += static_cast<unsigned int>(n);
    }
}

// Keeps its own copy of the name; null clears it, and later loads then find no entries.
void InitAuthorization(const char *fileName)
{
    Xfree(authorizationFile);
    authorizationFile = nullptr;
    if (!fileName)
        return;
    size_t length = strlen(fileName);
    authorizationFile = static_cast<char *>(XNFalloc(static_cast<long>(length + 1)));
    memcpy(authorizationFile, fileName, length + 1);
}

// Returns how many entries were handed to a protocol. Entries with an unknown name are passed
// over, so a file holding nothing else gives 0, the same as a missing file.
int LoadAuthorization(void)
{
    reloadAuthorization = false;
    char path[4096];
    const char *where = authorityPath(path, sizeof path);
    if (!where)
        return 0;
    FILE *f = fopen(where, "r");
    if (!f)
        return 0;
    int count = 0;
    while (Xauth *auth = XauReadAuth(f)) {
        for (const AuthProtocol &p : protocols) {
            if (p.add && matches(p, auth->name_length, auth->name)) {
                // The entry is disposed of right after the loop, so a protocol has to copy the
                // data it wants to keep. The id is taken from client 0, the server itself.
                p.add(auth->data_length, auth->data, FakeClientID(0));
                count++;
            }
        }
        XauDisposeAuth(auth);
    }
    fclose(f);
    return count;
}

void RegisterAuthorizations(void)
{
    for (const AuthProtocol &p : protocols)
        XdmcpAddAuthorizationName(p.name, p.nameLength);
}

XID CheckAuthorization(unsigned int nameLength, const char *name, unsigned int dataLength, const char *data,
                       ClientPtr client, const char **reason)
{
    char path[4096];
    const char *where = authorityPath(path, sizeof path);
    struct stat st;
    if (!where || stat(where, &st) != 0) {
        // With time 0, a file that appears later counts as newer, whatever its date. Until then
        // each check takes the reload path and finds nothing to load.
        authorizationFileTime = 0;
        reloadAuthorization = true;
    } else if (st.st_mtime > authorizationFileTime) {
        authorizationFileTime = st.st_mtime;
        reloadAuthorization = true;
    }
    // Comes before the name test below, because ClientAuthorized falls back on the host list when
    // this function fails, and that list must already reflect the file.
    if (reloadAuthorization) {
        // With cookies available, local clients have to present one; without them, they are let in
        // by host.
        if (LoadAuthorization() > 0)
            RemoveLocalHosts();
        else
            EnableLocalHost();
    }
    // The protocols take a 16-bit length. Without the limit, 65536 would be narrowed to 0.
    if (nameLength == 0 || dataLength > 0xFFFF)
        return static_cast<XID>(-1);
    for (const AuthProtocol &p : protocols)
        if (matches(p, nameLength, name))
            return p.check(static_cast<unsigned short>(dataLength), data, client, reason);
    return static_cast<XID>(-1);
}

void ResetAuthorization(void)
{
    for (const AuthProtocol &p : protocols)
        if (p.reset)
            p.reset();
    reloadAuthorization = true;
}

int AddAuthorization(unsigned int nameLength, const char *name, unsigned int dataLength, char *data)
{
    if (dataLength > 0xFFFF)
        return 0;
    // The limit above protects the same narrowing as in CheckAuthorization. A protocol without an
    // add procedure gives 0.
    for (const AuthProtocol &p : protocols)
        if (p.add && matches(p, nameLength, name))
            return p.add(static_cast<unsigned short>(dataLength), data, FakeClientID(0));
    return 0;
}

XID GenerateAuthorization(unsigned int nameLength, const char *name, unsigned int dataLength, const char *data,
                          unsigned int *dataLengthReturn, char **dataReturn)
{
    // Only a row with a generate procedure can answer; for other names the result is -1 and the
    // return arguments are left untouched.
    for (const AuthProtocol &p : protocols)
        if (p.generate && matches(p, nameLength, name))
            return p.generate(dataLength, data, FakeClientID(0), dataLengthReturn, dataReturn);
    return static_cast<XID>(-1);
}

XID AuthorizationToID(unsigned short nameLength, const char *name, unsigned short dataLength, const char *data)
{
    for (const AuthProtocol &p : protocols)
        if (p.toId && matches(p, nameLength, name))
            return p.toId(dataLength, data);
    return static_cast<XID>(-1);
}

// Searches by id, not by name, asking each protocol in turn. The returned name points into the
// constant table and must not be freed; on 0 the name and its length are not set.
int AuthorizationFromID(XID id, unsigned short *nameLength, const char **name, unsigned short *dataLength,
                        const char **data)
{
    for (const AuthProtocol &p : protocols) {
        if (p.fromId && p.fromId(id, dataLength, data)) {
            *nameLength = p.nameLength;
            *name = p.name;
            return 1;
        }
    }
    return 0;
}

int RemoveAuthorization(unsigned short nameLength, const char *name, unsigned short dataLength, const char *data)
{
    for (const AuthProtocol &p : protocols)
        if (p.remove && matches(p, nameLength, name))
            return p.remove(dataLength, data);
    return 0;
}

} // extern "C"
