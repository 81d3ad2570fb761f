// Reading a local font directory: "fonts.dir" (a count line, then one
// "file name" line per font) and "fonts.alias" (alias pairs, quoted runs,
// backslash escapes, "!" comments and the FILE_NAMES_ALIASES keyword), and
// noticing when either file changed. Any client can add a directory to the
// font path, so both files are untrusted: every field is bounded and a bad
// line is reported with file and line.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fonts/fontdir.h"
#include "platform/syspath.h"
#include "vantor/os.h"

namespace {

// Longest line of fonts.dir that is read: two fields, blanks between.
constexpr size_t kMaxDirLine = 2 * FontDirMaxField + 64;

// Longest mapped path of a directory file.
constexpr size_t kMaxPath = 4096;

// "dir/" + file, mapped to the machine's own file for a directory under
// the system's trees, in a fresh block; null when memory fails or the
// path does not fit.
char *dirFile(const char *elementName, const char *file)
{
    const char *semi = strchr(elementName, ';');
    size_t dirlen = semi ? static_cast<size_t>(semi - elementName) : strlen(elementName);
    bool slash = dirlen > 0 && elementName[dirlen - 1] == '/';
    size_t flen = strlen(file);
    auto *path = static_cast<char *>(Xalloc(static_cast<long>(dirlen + flen + 2)));
    if (!path)
        return nullptr;
    memcpy(path, elementName, dirlen);
    if (!slash)
        path[dirlen++] = '/';
    memcpy(path + dirlen, file, flen + 1);
    char mapped[kMaxPath];
    const char *real = platformSystemPath(path, mapped, sizeof(mapped));
    if (real != path && real) {
        Xfree(path);
        return FontDirSaveString(real);
    }
    if (!real) {
        Xfree(path);
        return nullptr;
    }
    return path;
}

// A directory file as a stream; null (errno set) when it cannot be opened
// or is not a regular file.
FILE *openText(const char *path)
{
    int fd = FontFileOpenRegular(path);
    if (fd < 0)
        return nullptr;
    FILE *f = fdopen(fd, "r");
    if (!f)
        close(fd);
    return f;
}

// Reads one line into buf (without the newline); false at end of file.
// *overlong is set when the line did not fit, and the rest is skipped.
bool readLine(FILE *file, char *buf, size_t size, bool *overlong)
{
    *overlong = false;
    if (!fgets(buf, static_cast<int>(size), file))
        return false;
    size_t n = strlen(buf);
    if (n > 0 && buf[n - 1] == '\n') {
        buf[n - 1] = 0;
        return true;
    }
    if (n + 1 == size) {
        *overlong = true;
        int c;
        while ((c = getc(file)) != EOF && c != '\n') {
        }
    }
    return true;
}

// A fonts.dir line: a file name of non-blank characters, blanks, and the
// rest of the line as the font name; each at most FontDirMaxField bytes.
// Blank lines are skipped by the caller.
bool splitDirLine(char *line, char **fileName, char **fontName)
{
    char *p = line;
    while (*p == ' ' || *p == '\t' || *p == '\r')
        ++p;
    char *file = p;
    while (*p && *p != ' ' && *p != '\t')
        ++p;
    if (p == file || p - file > FontDirMaxField || !*p)
        return false;
    *p++ = 0;
    while (*p == ' ' || *p == '\t')
        ++p;
    if (!*p || strlen(p) > FontDirMaxField)
        return false;
    *fileName = file;
    *fontName = p;
    return true;
}

bool blankLine(const char *line)
{
    for (; *line; ++line)
        if (*line != ' ' && *line != '\t' && *line != '\r')
            return false;
    return true;
}

// The alias lexer.
enum class Token { Name, NewLine, Done, Overlong, NoMemory };

struct AliasLexer {
    FILE *file;
    char *buf = nullptr;
    size_t size = 0;
    size_t len = 0;
    int line = 1;
    int pushed = -2; // a character put back, or -2

    ~AliasLexer() { Xfree(buf); }

    int next()
    {
        if (pushed != -2) {
            int c = pushed;
            pushed = -2;
            return c;
        }
        return getc(file);
    }

    bool store(char c)
    {
        // A token longer than any field grows no further: it is refused.
        if (len > FontDirMaxField)
            return true;
        if (len + 1 >= size) {
            size_t grown = size ? size * 2 : 64;
            auto *bigger = static_cast<char *>(Xrealloc(buf, static_cast<long>(grown)));
            if (!bigger)
                return false;
            buf = bigger;
            size = grown;
        }
        buf[len++] = c;
        buf[len] = 0;
        return true;
    }

    Token lex()
    {
        enum { Begin, Normal, Quoted, Comment } state = Begin;
        len = 0;
        if (!store(0))
            return Token::NoMemory;
        len = 0;
        for (;;) {
            int c = next();
            bool other = false;
            if (c == '\\') {
                c = next();
                if (c != EOF)
                    other = true;
            }
            if (!other && c == '"') {
                if (state == Begin || state == Normal)
                    state = Quoted;
                else if (state == Quoted)
                    state = Normal;
                continue;
            }
            if (!other && (c == ' ' || c == '\t')) {
                if (state == Normal)
                    return finish();
                if (state == Quoted && !store(static_cast<char>(c)))
                    return Token::NoMemory;
                continue;
            }
            if (!other && (c == '\n' || c == EOF)) {
                if (state == Begin || state == Comment) {
                    if (c == '\n')
                        ++line;
                    return c == '\n' ? Token::NewLine : Token::Done;
                }
                pushed = c;
                return finish();
            }
            if (!other && c == '!') {
                if (state == Begin) {
                    state = Comment;
                    continue;
                }
                if (state == Comment)
                    continue;
            }
            if (state == Comment)
                continue;
            if (state == Begin)
                state = Normal;
            if (!store(static_cast<char>(c)))
                return Token::NoMemory;
        }
    }

    Token finish() { return len > FontDirMaxField ? Token::Overlong : Token::Name; }

    void skipLine()
    {
        int c;
        while ((c = next()) != EOF && c != '\n') {
        }
        if (c == '\n')
            ++line;
    }
};

// For every bitmap entry: its file name without the renderer's suffix,
// lowered, becomes an alias of its font name unless that name is present.
bool addFileNameAliases(FontDirectoryPtr dir)
{
    FontTablePtr table = &dir->nonScalable;
    int count = table->used;
    for (int i = 0; i < count; ++i) {
        FontEntryPtr e = &table->entries[i];
        if (e->type != FONT_ENTRY_BITMAP)
            continue;
        const char *file = e->u.bitmap.fileName;
        int len = static_cast<int>(strlen(file)) - e->u.bitmap.renderer->fileSuffixLen;
        if (len <= 0 || len > FontDirMaxField)
            continue;
        char lowered[FontDirMaxField + 1];
        fontDirLower(lowered, file, len);
        bool present = false;
        for (int j = 0; j < table->used && !present; ++j)
            present = strcmp(table->entries[j].name.name, lowered) == 0;
        if (present)
            continue;
        // The entry array may move while aliases are added.
        char *fontName = FontDirSaveString(table->entries[i].name.name);
        if (!fontName)
            return false;
        bool ok = FontDirAddAlias(dir, lowered, fontName);
        Xfree(fontName);
        if (!ok)
            return false;
    }
    return true;
}

int readFontAlias(const char *elementName, FontDirectoryPtr *pdir)
{
    char *path = dirFile(elementName, "fonts.alias");
    if (!path)
        return AllocError;
    FILE *file = openText(path);
    if (!file) {
        int status = errno == ENOENT ? Successful : BadFontPath;
        Xfree(path);
        return status;
    }
    int status = Successful;
    struct stat st;
    if (!*pdir) {
        *pdir = FontDirMake(elementName, 10);
        if (!*pdir)
            status = AllocError;
    }
    if (status == Successful) {
        if (fstat(fileno(file), &st) != 0)
            status = BadFontPath;
        else
            (*pdir)->alias_mtime = st.st_mtime;
    }
    AliasLexer lexer{file};
    while (status == Successful) {
        int line = lexer.line;
        Token t = lexer.lex();
        if (t == Token::NewLine)
            continue;
        if (t == Token::Done)
            break;
        if (t == Token::NoMemory) {
            status = AllocError;
            break;
        }
        if (t == Token::Overlong) {
            ErrorF("%s:%d: alias name longer than %d bytes, line ignored\n", path, line, FontDirMaxField);
            lexer.skipLine();
            continue;
        }
        char *alias = FontDirSaveString(lexer.buf);
        if (!alias) {
            status = AllocError;
            break;
        }
        t = lexer.lex();
        if (t == Token::NewLine) {
            if (strcmp(alias, "FILE_NAMES_ALIASES") != 0) {
                ErrorF("%s:%d: alias \"%s\" has no font name\n", path, line, alias);
                status = BadFontPath;
            } else if (!addFileNameAliases(*pdir)) {
                status = AllocError;
            }
        } else if (t == Token::Done) {
            ErrorF("%s:%d: alias \"%s\" has no font name\n", path, line, alias);
            status = BadFontPath;
        } else if (t == Token::NoMemory) {
            status = AllocError;
        } else if (t == Token::Overlong) {
            ErrorF("%s:%d: font name longer than %d bytes, line ignored\n", path, line, FontDirMaxField);
            lexer.skipLine();
        } else {
            char lowered[FontDirMaxField + 1];
            int len = static_cast<int>(lexer.len);
            fontDirLower(lowered, lexer.buf, len);
            int alen = static_cast<int>(strlen(alias));
            fontDirLower(alias, alias, alen);
            if (!FontDirAddAlias(*pdir, alias, lowered))
                status = AllocError;
        }
        Xfree(alias);
    }
    fclose(file);
    Xfree(path);
    return status;
}

// Whether file's modification time differs from the time recorded.
bool fileChanged(const char *path, long recorded)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return !(errno == ENOENT && recorded == 0);
    return st.st_mtime != recorded;
}

} // namespace

extern "C" {

int FontDirRead(const char *elementName, FontDirectoryPtr *pdir)
{
    *pdir = nullptr;
    FontDirectoryPtr dir = nullptr;
    char *path = dirFile(elementName, "fonts.dir");
    if (!path)
        return AllocError;
    FILE *file = openText(path);
    if (file) {
        struct stat st;
        char *line = static_cast<char *>(Xalloc(kMaxDirLine + 2));
        bool overlong;
        char *end;
        long count;
        if (!line || fstat(fileno(file), &st) != 0 || !readLine(file, line, kMaxDirLine + 2, &overlong) ||
            overlong || (count = strtol(line, &end, 10), end == line) || !blankLine(end) || count < 0) {
            if (line)
                ErrorF("%s:1: bad font count line\n", path);
            Xfree(line);
            fclose(file);
            Xfree(path);
            return BadFontPath;
        }
        // The count only sizes the table, and is bounded before it does.
        dir = FontDirMake(elementName, count > long(FontDirMaxInitialCount) ? int(FontDirMaxInitialCount)
                                                                             : static_cast<int>(count));
        if (!dir) {
            Xfree(line);
            fclose(file);
            Xfree(path);
            return BadFontPath;
        }
        dir->dir_mtime = st.st_mtime;
        int lineNo = 1;
        while (readLine(file, line, kMaxDirLine + 2, &overlong)) {
            ++lineNo;
            char *fileName, *fontName;
            if (!overlong && blankLine(line))
                continue;
            if (overlong || !splitDirLine(line, &fileName, &fontName)) {
                ErrorF("%s:%d: bad font line\n", path, lineNo);
            } else if (!FontDirAddFontFile(dir, fontName, fileName)) {
                ErrorF("%s:%d: font file \"%s\" not taken\n", path, lineNo, fileName);
            } else {
                continue;
            }
            FontDirFree(dir);
            Xfree(line);
            fclose(file);
            Xfree(path);
            return BadFontPath;
        }
        Xfree(line);
        fclose(file);
    } else if (errno != ENOENT) {
        Xfree(path);
        return BadFontPath;
    }
    Xfree(path);
    int status = readFontAlias(elementName, &dir);
    if (status != Successful) {
        FontDirFree(dir);
        return status;
    }
    if (!dir)
        return BadFontPath;
    FontDirSort(dir);
    *pdir = dir;
    return Successful;
}

int FontDirChanged(FontDirectoryPtr dir)
{
    char *path = dirFile(dir->directory, "fonts.dir");
    if (!path)
        return TRUE;
    bool changed = fileChanged(path, dir->dir_mtime);
    Xfree(path);
    if (changed)
        return TRUE;
    path = dirFile(dir->directory, "fonts.alias");
    if (!path)
        return TRUE;
    changed = fileChanged(path, dir->alias_mtime);
    Xfree(path);
    return changed;
}

} // extern "C"
