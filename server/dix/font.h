// The protocol core's font layer: the font path and its element types,
// opening and closing fonts, QueryFont, the default path and font, the
// hooks the font library asks of its host, and the listing and text steps
// that walk the path.
#pragma once

#include <X11/Xproto.h>

#include "vantor/client.h"
#include "vantor/font.h"
#include "vantor/hooks.h"

extern "C" {

// Comma-separated default path (null when none is configured); default
// text and cursor font names (the command line's); the default text font
// once opened.
extern char *defaultFontPath;
extern char *defaultTextFont;
extern char *defaultCursorFont;
extern _Font *defaultFont;

// The element-type table and the current path.
extern FPEFunctionsRec *fpe_functions;
extern int num_fpe_types;
extern FontPathElementPtr *font_path_elements;
extern int num_fpes;

// Longest font name or pattern the requests take, in bytes.
enum { FontNameMax = 256 };
// Alias names an open or a listing follows before it gives up.
enum { FontAliasDepth = 20 };

int OpenFont(ClientPtr client, XID fid, Mask flags, unsigned lenfname, const char *pfontname);
// The delete procedure of fonts: drops one reference.
int CloseFont(void *value, XID fid);
// Fills a QueryFont reply body (the caller sets the header's length).
void QueryFont(FontPtr pFont, xQueryFontReply *pReply, int nProtoCCIStructs);
int SetFontPath(ClientPtr client, int npaths, unsigned char *paths, int *error);
int SetDefaultFontPath(char *path);
// The path as counted strings, valid until the next call; null on failure.
unsigned char *GetFontPath(int *count, int *length);
int SetDefaultFont(char *defaultfontname);
// The font library's glyph-caching mode back to its default.
void ResetGlyphCachingMode(void);
void InitFonts(void);
void FreeFonts(void);
void DeleteClientFontStuff(ClientPtr client);
int LoadGlyphs(ClientPtr client, FontPtr pfont, unsigned nchars, int item_size, unsigned char *data);

// Element references of the listing and open steps.
void UseFPE(FontPathElementPtr fpe);
void FreeFPE(FontPathElementPtr fpe);
// A copy of the current path with one more reference per element; null
// (nothing kept) when memory fails or the path is empty and count is 0.
FontPathElementPtr *CopyFontPath(int *count);
void ReleaseFontPath(FontPathElementPtr *list, int count);

// Hooks the font library's host offers.
int GetDefaultPointSize(void);
FontResolutionPtr GetClientResolutions(int *num);
int FontToXError(int err);
void QueueFontWakeup(FontPathElementPtr fpe);
void RemoveFontWakeup(FontPathElementPtr fpe);
void FontWakeup(void *data, int count, void *LastSelectMask);
Font GetNewFontClientID(void);
int StoreFontClientFont(FontPtr pfont, Font id);
void DeleteFontClientID(Font id);
int init_fs_handlers(FontPathElementPtr fpe, BlockHandlerProcPtr block_handler);
void remove_fs_handlers(FontPathElementPtr fpe, BlockHandlerProcPtr block_handler, Bool all);

// Listing requests.
int ListFonts(ClientPtr client, unsigned char *pattern, unsigned length, unsigned max_names);
int StartListFontsWithInfo(ClientPtr client, int length, unsigned char *pattern, int max_names);
// The ListFontsWithInfo step; closure is its state record.
int doListFontsWithInfo(ClientPtr client, void *closure);

// Request handlers.
int ProcOpenFont(ClientPtr client);
int ProcCloseFont(ClientPtr client);
int ProcQueryFont(ClientPtr client);
int ProcQueryTextExtents(ClientPtr client);
int ProcListFonts(ClientPtr client);
int ProcListFontsWithInfo(ClientPtr client);
int ProcSetFontPath(ClientPtr client);
int ProcGetFontPath(ClientPtr client);

// The font pattern cache of the generation (for the font tests).
void *dixFontPatternCache(void);

} // extern "C"
