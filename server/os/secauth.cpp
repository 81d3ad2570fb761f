// XC-QUERY-SECURITY-1: a query of the security site policy, answered with a
// set-up reply of status authenticate.
#include <string.h>

#include <X11/Xproto.h>

#include "dix/dix_os.h"
#include "os/auth.h"
#include "os/ext_hooks.h"
#include "os/osapi.h"

namespace {

// Checks the policy data a client sends before set-up and, if it passes, asks the client to
// authenticate again. SecurityQueryCheck walks the data with a pointer and a count of bytes left,
// compares each string with the site policies, then writes the reply and inserts a fake request
// header. The client state guards the sequence: a client already marked as checked is refused.
constexpr unsigned char kExtensionPolicyMask = 1;
constexpr unsigned char kSitePolicyMask = 2;
constexpr int kAuthenticateStatus = 2;

XID refuse(const char **reason, const char *text)
{
    if (reason)
        *reason = text;
    // All ones marks refusal, while SecurityQueryCheck returns 0 on success, so 0 does not mean
    // failure here.
    return static_cast<XID>(-1);
}

bool isSitePolicy(const unsigned char *text, unsigned length)
{
    int count = 0;
    char **policies = SecurityGetSitePolicies(&count);
    // The text from the client is not null-terminated, so the lengths must match before the bytes
    // are compared.
    for (int i = 0; i < count; i++)
        if (strlen(policies[i]) == length && memcmp(policies[i], text, length) == 0)
            return true;
    return false;
}

} // namespace

extern "C" XID SecurityQueryCheck(unsigned short dataLength, const char *data, ClientPtr client, const char **reason)
{
    if (client->clientState == ClientStateCheckedSecurity)
        return refuse(reason, "repeated security check not permitted");
    // A query without data names no policy and passes only while host access control is on.
    if (dataLength == 0) {
        if (!AccessControlEnabled())
            return refuse(reason, "server host access control is disabled");
    } else {
        const auto *bytes = reinterpret_cast<const unsigned char *>(data);
        unsigned char mask = bytes[0];
        const unsigned char *policy = bytes + 1;
        unsigned left = dataLength - 1u;
        // A site policy part needs at least two bytes, a flag and a string count, so a single byte
        // cannot be valid.
        if (left == 1)
            return refuse(reason, "invalid policy specification");
        if (mask & kExtensionPolicyMask)
            return refuse(reason, "security policy not implemented");
        if (mask & kSitePolicyMask) {
            if (left < 2)
                return refuse(reason, "invalid policy specification");
            bool permit = policy[0] != 0;
            unsigned strings = policy[1];
            policy += 2;
            left -= 2;
            bool found = false;
            // Each string is a length byte and its text. For the data 2, 0, 1, 3, "abc", left goes
            // from 6 to 4 after the flag and count, to 3 after the length and to 0 after the text.
            for (unsigned i = 0; i < strings; i++) {
                if (left < 1)
                    return refuse(reason, "invalid policy specification");
                unsigned length = policy[0];
                policy++;
                left--;
                if (length > left)
                    return refuse(reason, "invalid policy specification");
                if (isSitePolicy(policy, length))
                    found = true;
                policy += length;
                left -= length;
            }
            // With a zero flag byte at least one named string must be a site policy; with a
            // nonzero one none may be.
            if (found == permit)
                return refuse(reason, "policy violation");
        }
        if (left)
            return refuse(reason, "invalid policy specification");
    }

    client->clientState = ClientStateCheckingSecurity;
    xConnSetupPrefix prefix = {};
    prefix.success = kAuthenticateStatus;
    prefix.lengthReason = 0;
    prefix.majorVersion = 11;
    prefix.minorVersion = 0;
    prefix.length = 0;
    if (client->swapped)
        WriteSConnSetupPrefix(client, &prefix);
    else
        WriteToClient(client, sz_xConnSetupPrefix, &prefix);
    // Cleared only now, because the prefix above still had to go out in the client's byte order.
    client->swapped = 0;
    unsigned char header[4] = {1, 0, 4, 0};
    if (!InsertFakeRequest(client, reinterpret_cast<const char *>(header), sizeof header))
        return refuse(reason, "internal error");
    return 0;
}
