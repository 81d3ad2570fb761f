// Local font directories: the two name tables of one directory element,
// read from its fonts.dir and fonts.alias, and the name lookups over them.
#pragma once

#include "vantor/font.h"
#include "vantor/hooks.h"

extern "C" {

// Reads the directory of an element name ("/dir" or "/dir;attributes").
// Successful, BadFontPath or AllocError.
int FontDirRead(const char *elementName, FontDirectoryPtr *pdir);
// TRUE when fonts.dir or fonts.alias changed since the directory was read.
int FontDirChanged(FontDirectoryPtr dir);
void FontDirFree(FontDirectoryPtr dir);
// A directory record for the element name, the non-scalable table sized
// for count entries; null when memory fails.
FontDirectoryPtr FontDirMake(const char *elementName, int count);
// TRUE when the fonts.dir line (font name, file name) was taken.
int FontDirAddFontFile(FontDirectoryPtr dir, char *fontName, const char *fileName);
// TRUE when the alias was added.
int FontDirAddAlias(FontDirectoryPtr dir, const char *aliasName, const char *fontName);
void FontDirSort(FontDirectoryPtr dir);

FontEntryPtr FontDirFindNameScalable(FontTablePtr table, FontNamePtr pat, FontScalablePtr vals);
// Adds matching names to names; a font status. Alias behaviour bit 0 marks
// an added alias by negating its length and adds its resolved name after
// it; bit 1 skips aliases whose XLFD form gives no size.
int FontDirFindNamesScalable(FontTablePtr table, FontNamePtr pat, int max, FontNamesPtr names,
    FontScalablePtr vals, int aliasBehavior, int *newmax);
int FontDirFindNames(FontTablePtr table, FontNamePtr pat, int max, FontNamesPtr names);
int FontDirMatchName(const char *name, int length, FontNamePtr pat);

// Table operations.
int FontDirInitTable(FontTablePtr table, int size);
FontEntryPtr FontDirAddEntry(FontTablePtr table, FontEntryPtr prototype);
void FontDirFreeTable(FontTablePtr table);
void FontDirFreeEntry(FontEntryPtr entry);
void FontDirSortTable(FontTablePtr table);
char *FontDirSaveString(const char *s);
// Adds a scaled instance to a scalable entry; TRUE on success.
int FontDirAddScaledInstance(FontEntryPtr entry, FontScalablePtr vals, FontPtr pFont, char *bitmapName);


// Longest file name and font name of a fonts.dir line, and longest token
// of fonts.alias, in bytes.
enum { FontDirMaxField = 1023 };
// Largest table capacity a fonts.dir count line may ask for at once.
enum { FontDirMaxInitialCount = 65536 };

// Opens path for reading when it is a regular file, without waiting on a
// FIFO or device that a font directory names; -1 otherwise.
int FontFileOpenRegular(const char *path);

// Name-list helpers over the font library's lists.
FontNamesPtr MakeFontNamesRecord(unsigned size);
void FreeFontNames(FontNamesPtr pFN);
int AddFontNamesName(FontNamesPtr names, char *name, int length);

} // extern "C"

// Copies length bytes of source lowered (ISO Latin-1) into dest, which
// gets a terminating zero.
inline void fontDirLower(char *dest, const char *source, int length)
{
    CopyISOLatin1Lowered(reinterpret_cast<unsigned char *>(dest), reinterpret_cast<const unsigned char *>(source),
                         length);
}
