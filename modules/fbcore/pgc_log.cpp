// Messages that operations without a result give once per cause.
#include "pgc_internal.h"

namespace {

constexpr int MAX_MESSAGES = 64;
constinit const char *told[MAX_MESSAGES] = {};

} // namespace

extern "C" void pgcReportOnce(const char *message)
{
    for (int i = 0; i < MAX_MESSAGES; i++) {
        if (told[i] == message)
            return;
        if (!told[i]) {
            told[i] = message;
            break;
        }
    }
    ErrorF("%s\n", message);
}
