/*
 * Answers with a string literal, which callers must not modify or free.
 */
#include "../syspath_root.h"

const char *platformSystemRoot()
{
    return "";
}
