// The font-server element type (type 1): a transport name, "/" and an
// address, such as "tcp/host:7100". These machines run no font server and
// the server carries no font-server protocol client, so an element of this
// type is accepted by name and then refused when it is set: the path
// reports a bad element instead of waiting for a server that never
// answers.
#include <string.h>

#include "fonts/fpe.h"
#include "vantor/os.h"

namespace {

Bool serverNameCheck(const char *name)
{
    return name[0] != 0 && name[0] != '/' && strchr(name, '/') != nullptr;
}

int serverInit(FontPathElementPtr fpe)
{
    ErrorF("Could not connect to font server \"%.*s\"\n", fpe->name_length, fpe->name);
    return BadFontPath;
}

int serverFree(FontPathElementPtr)
{
    return Successful;
}

int serverReset(FontPathElementPtr)
{
    return FPEResetFailed;
}

int serverOpenFont(void *, FontPathElementPtr, Mask, const char *, int, fsBitmapFormat, fsBitmapFormatMask, XID,
    FontPtr *, char **, FontPtr)
{
    return BadFontName;
}

void serverCloseFont(FontPathElementPtr, FontPtr)
{
}

int serverListFonts(void *, FontPathElementPtr, const char *, int, int, FontNamesPtr)
{
    return BadFontName;
}

int serverStartListWithInfo(void *, FontPathElementPtr, const char *, int, int, void **)
{
    return BadFontName;
}

int serverNextWithInfo(void *, FontPathElementPtr, char **, int *, FontInfoPtr *, int *, void *)
{
    return BadFontName;
}

} // namespace

extern "C" {

void fs_register_fpe_functions(void)
{
    RegisterFPEFunctions(serverNameCheck, serverInit, serverFree, serverReset, serverOpenFont, serverCloseFont,
                         serverListFonts, serverStartListWithInfo, serverNextWithInfo, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr);
}

} // extern "C"
