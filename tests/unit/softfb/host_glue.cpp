// The few server names the module sources use, for test programs that link
// those sources directly instead of loading them. ErrorF text is kept for
// the tests to read.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "vantor/ddx_info.h"
#include "vantor/os.h"

std::string hostGlueMessages;

extern "C" {

int ddxScreenIndex = 1;
int Must_have_memory = 0;

void *Xalloc(long size)
{
    return size > 0 ? malloc(size_t(size)) : nullptr;
}

void Xfree(void *ptr)
{
    free(ptr);
}

void ErrorF(const char *format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    hostGlueMessages += text;
}

} // extern "C"
