/*
 * Takes the system root from VANTOR_SIM_ROOT, which must be an absolute path.
 */
#include <stdlib.h>

#include "../syspath_root.h"

const char *platformSystemRoot()
{
    const char *root = getenv("VANTOR_SIM_ROOT");
    if (!root || root[0] != '/')
        return nullptr;
    return root;
}
