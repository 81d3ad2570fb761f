// The font-file layer: font files are read through a small buffered reader
// that inflates gzip-compressed files, so renderer modules never see zlib.
// Every font file is untrusted input: reads are bounded by the caller's
// count, and a damaged stream is an error, never more data.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <zlib.h>

#include <sys/stat.h>

#include "fonts/fontdir.h"
#include "platform/syspath.h"
#include "vantor/font.h"
#include "vantor/os.h"

struct BufFileRecord {
    int fd;
    int compressed;  // inflating through stream
    int failed;      // a read or the stream failed
    int eof;         // the raw file or the stream ended
    z_stream stream;
    unsigned char raw[8192];
};

namespace {

bool endsWith(const char *name, const char *suffix)
{
    size_t n = strlen(name), s = strlen(suffix);
    return n >= s && memcmp(name + n - s, suffix, s) == 0;
}

int readRaw(BufFileRecord *f, unsigned char *buf, int count)
{
    for (;;) {
        ssize_t got = read(f->fd, buf, static_cast<size_t>(count));
        if (got >= 0)
            return static_cast<int>(got);
        if (errno != EINTR)
            return -1;
    }
}

} // namespace

extern "C" {

int FontFileOpenRegular(const char *path)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

FontFilePtr FontFileOpen(const char *name)
{
    // Font directories under the system's own trees are the machine's.
    char mapped[4096];
    const char *path = platformSystemPath(name, mapped, sizeof(mapped));
    if (!path)
        return nullptr;
    int fd = FontFileOpenRegular(path);
    if (fd < 0)
        return nullptr;
    auto *f = static_cast<BufFileRecord *>(Xalloc(sizeof(BufFileRecord)));
    if (!f) {
        close(fd);
        return nullptr;
    }
    memset(f, 0, sizeof(*f));
    f->fd = fd;
    if (endsWith(name, ".gz")) {
        // 15 + 16: a gzip header is required.
        if (inflateInit2(&f->stream, 15 + 16) != Z_OK) {
            close(fd);
            Xfree(f);
            return nullptr;
        }
        f->compressed = 1;
    }
    return f;
}

int BufFileRead(FontFilePtr f, char *buf, int count)
{
    if (!f || count < 0 || f->failed)
        return -1;
    if (count == 0)
        return 0;
    if (!f->compressed) {
        int got = readRaw(f, reinterpret_cast<unsigned char *>(buf), count);
        if (got < 0)
            f->failed = 1;
        return got;
    }
    z_stream &z = f->stream;
    z.next_out = reinterpret_cast<Bytef *>(buf);
    z.avail_out = static_cast<uInt>(count);
    while (z.avail_out > 0 && !f->eof) {
        if (z.avail_in == 0) {
            int got = readRaw(f, f->raw, sizeof(f->raw));
            if (got < 0) {
                f->failed = 1;
                return -1;
            }
            if (got == 0) {
                // The file ends inside the stream: truncated.
                f->failed = 1;
                return -1;
            }
            z.next_in = f->raw;
            z.avail_in = static_cast<uInt>(got);
        }
        int rc = inflate(&z, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            f->eof = 1;
        } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
            f->failed = 1;
            return -1;
        }
    }
    return count - static_cast<int>(z.avail_out);
}

int BufFileWrite(FontFilePtr, char *, int)
{
    return -1;
}

int FontFileClose(FontFilePtr f)
{
    if (!f)
        return -1;
    int result = f->failed ? -1 : 0;
    if (f->compressed)
        inflateEnd(&f->stream);
    close(f->fd);
    Xfree(f);
    return result;
}

} // extern "C"
