/*
 * Serves a static file from beneath a root directory. serve percent-decodes the request path,
 * resolves root and target with realpath, and requires the target to be a regular file within the
 * root. sendto then opens it again, checks it is the very file resolved, and answers 304 or 200
 * with its entity tag, type and length before writing the content in pieces. Tags and types are
 * cached by file identity across threads. Any runtime_error thrown before the head is sent becomes
 * one 404 "not found".
 */
#include "httpd/file.h"
#include "httpd/connection.h"
#include "httpd/features.h"
#include "httpd/timestamp.h"
#include "magic/cookie.h"
#include "openssl/digest_context.h"
#include "openssl/exception.h"
#include "openssl/functions.h"
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <strings.h>
#include <tuple>
#include <sys/socket.h>
#include <unistd.h>

namespace Zorvane::Httpd {

namespace {

constexpr char notFound[] = "not found";
constexpr int mimeFlags = 1040;

/** an open descriptor, closed by the destructor */
struct Descriptor
{
    int fd;
    explicit Descriptor(int fd) : fd(fd) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor()
    {
        if (fd >= 0) ::close(fd);
    }
};

/** the percent-decoded path; false for a bad escape or a NUL byte */
bool decode(const std::string &path, std::string &decoded)
{
    // The query and fragment are cut off first, so "/a%20b?x=1" decodes to "/a b".
    const size_t end = path.find_first_of("?#");
    const std::string text = path.substr(0, end);
    decoded.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // Each "%" needs two hex digits after it; "%4" at the end or "%zz" fails the whole
            // path.
            if (i + 2 >= text.size() || !isxdigit(static_cast<unsigned char>(text[i + 1])) ||
                !isxdigit(static_cast<unsigned char>(text[i + 2])))
                return false;
            const char hex[3] = {text[i + 1], text[i + 2], 0};
            c = static_cast<char>(std::strtol(hex, nullptr, 16));
            i += 2;
        }
        // A NUL, literal or from "%00", would cut the C string later given to realpath, so it is
        // refused.
        if (c == '\0') return false;
        decoded += c;
    }
    return true;
}

/** the type by extension, else libmagic's answer for the open file */
std::string type(const char *path, int fd)
{
    static const std::pair<const char *, const char *> known[] = {
        {".js", "text/javascript"}, {".html", "text/html"}, {".css", "text/css"}};
    const char *dot = std::strrchr(path, '.');
    const char *slash = std::strrchr(path, '/');
    // The dot counts only after the last slash: "/a.d/file" has no extension, so libmagic decides.
    if (dot && (!slash || dot > slash))
        for (const auto &[extension, name] : known)
            if (strcasecmp(dot, extension) == 0) return name;
    static Magic::Cookie cookie(mimeFlags);
    static std::mutex mutex;
    // One cookie serves the whole process and is used by one thread at a time.
    std::lock_guard<std::mutex> lock(mutex);
    const char *answer = cookie.descriptor(fd);
    return answer && *answer ? answer : "application/octet-stream";
}

/** the entity tag of the content: its MD5 digest as 32 hexadecimal digits in quotes */
std::string etag(int fd, off_t size)
{
    OpenSSL::DigestContext context;
    if (OpenSSL::EVP_DigestInit_ex(context.context(), OpenSSL::EVP_get_digestbyname("md5"), nullptr) != 1)
        throw std::runtime_error(notFound);
    std::vector<char> piece(File::pieceSize);
    for (off_t offset = 0; offset < size;) {
        // pread reads at an offset and leaves the descriptor's position alone; a failed read or
        // end of file stops the loop, and the digest covers what was read.
        ssize_t got = ::pread(fd, piece.data(), piece.size(), offset);
        if (got <= 0) break;
        OpenSSL::EVP_DigestUpdate(context.context(), piece.data(), static_cast<size_t>(got));
        offset += got;
    }
    // 64 bytes hold any digest; MD5 fills 16 of them, which give 32 hex digits.
    unsigned char digest[64];
    unsigned int count = 0;
    OpenSSL::EVP_DigestFinal_ex(context.context(), digest, &count);
    std::string text = "\"";
    char hex[3];
    for (unsigned int i = 0; i < count; ++i) {
        snprintf(hex, sizeof(hex), "%02x", digest[i]);
        text += hex;
    }
    return text + "\"";
}

/** what identifies a file's content: a change of the content changes its size or its modification time */
struct Identity
{
    dev_t device;
    ino_t inode;
    off_t size;
    time_t seconds;
    long nanoseconds;

    explicit Identity(const struct stat &status)
        : device(status.st_dev), inode(status.st_ino), size(status.st_size), seconds(status.st_mtim.tv_sec),
          nanoseconds(status.st_mtim.tv_nsec)
    {}
    // Orders field by field, so a change in any one field gives a different map key.
    bool operator<(const Identity &other) const
    {
        return std::tie(device, inode, size, seconds, nanoseconds) <
               std::tie(other.device, other.inode, other.size, other.seconds, other.nanoseconds);
    }
};

/**
 *  The entity tags and types of the contents served before, so that a file
 *  served again is neither digested nor given to libmagic (which is slow
 *  and serialised) again. Shared by the worker threads; bounded, and
 *  forgotten whole when full.
 */
class Descriptions
{
private:
    static constexpr size_t limit = 4096;
    std::mutex _mutex;
    std::map<Identity, std::string> _tags, _types;

    std::string find(std::map<Identity, std::string> &known, const Identity &identity,
                     const std::function<std::string()> &make)
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            auto found = known.find(identity);
            if (found != known.end()) return found->second;
        }
        // made outside the lock: other threads' files need not wait for this one
        std::string made = make();
        std::lock_guard<std::mutex> lock(_mutex);
        // Past 4096 entries the map is emptied whole rather than one entry dropped.
        if (known.size() >= limit) known.clear();
        // If another thread stored this identity in the meantime, emplace keeps that entry, and
        // this call still returns its own text.
        known.emplace(identity, made);
        return made;
    }

public:
    std::string tag(const Identity &identity, const std::function<std::string()> &make)
    {
        return find(_tags, identity, make);
    }
    std::string type(const Identity &identity, const std::function<std::string()> &make)
    {
        return find(_types, identity, make);
    }
};

Descriptions &descriptions()
{
    // Allocated once and never deleted, so it stays valid until the process ends.
    static Descriptions *known = new Descriptions();
    return *known;
}

/** sends the content in pieces; false when the client stopped taking it */
bool content(Connection *connection, int fd, off_t size)
{
    std::vector<char> piece(File::pieceSize);
    for (off_t offset = 0; offset < size;) {
        ssize_t got = ::pread(fd, piece.data(), piece.size(), offset);
        // A file that ends before its stated size counts as a failed send.
        if (got <= 0) return false;
        size_t sent = 0;
        while (sent < static_cast<size_t>(got)) {
            // never buffered: a stalled client ends the send instead
            size_t written = connection->socket()->write(piece.data() + sent, static_cast<size_t>(got) - sent, false);
            if (written == 0) return false;
            sent += written;
        }
        offset += got;
    }
    return true;
}

}

// realpath resolves links and ".." and allocates the result, which the destructor frees.
Realpath::Realpath(const char *path) : _path(::realpath(path, nullptr))
{
    if (_path == nullptr) throw std::runtime_error(strerror(errno));
    if (::stat(_path, &_status) != 0) {
        int error = errno;
        // Freed here because a constructor that throws runs no destructor.
        free(_path);
        throw std::runtime_error(strerror(error));
    }
}

Realpath::~Realpath() { free(_path); }

bool Realpath::within(const Realpath &root) const
{
    const size_t length = strlen(root.path());
    if (strncmp(_path, root.path(), length) != 0) return false;
    // "/srv/www" holds "/srv/www/a" but not "/srv/wwwx"
    return _path[length] == '\0' || _path[length] == '/' || root.path()[length - 1] == '/';
}

size_t File::sendto(Connection *connection, const Features &features, const std::vector<std::string> &headers)
{
    // opened without blocking, so that a FIFO put in the file's place is not waited for
    Descriptor file(::open(_realpath.path(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat opened;
    const struct stat &found = _realpath.status();
    // The open must reach a regular file with the device and inode that realpath found. A file
    // swapped in since then, or a link at the end (O_NOFOLLOW), gives 404.
    if (file.fd < 0 || fstat(file.fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_ino != found.st_ino ||
        opened.st_dev != found.st_dev)
        throw std::runtime_error(notFound);
    const Identity identity(opened);
    const std::string tag = descriptions().tag(identity, [&] { return etag(file.fd, opened.st_size); });
    const ETags &tags = features.etags();
    // Both must hold: a matching tag or "*", and an If-Modified-Since time not before the
    // modification second. With mtime 1000 and 999 sent, the answer is 200 even for a matching
    // tag.
    const bool current = (tags.any() || tags.contains(tag)) && features.ifModifiedSince() >= opened.st_mtim.tv_sec;
    size_t total = connection->result(features, current ? 304 : 200);
    total += connection->headers(features);
    Timestamp modified(opened.st_mtim.tv_sec);
    total += connection->header("last-modified", 13, modified.text(), modified.size());
    total += connection->header("etag", 4, tag.data(), tag.size());
    total += connection->header("cache-control", 13, "no-cache", 8);
    // A 304 carries no type, no extra header lines and a zero length.
    if (current) {
        total += connection->header("content-length: 0", 17);
    } else {
        const std::string kind = descriptions().type(identity, [&] { return type(_realpath.path(), file.fd); });
        total += connection->header("content-type", 12, kind.data(), kind.size());
        const std::string length = std::to_string(static_cast<unsigned long>(opened.st_size));
        total += connection->header("content-length", 14, length.data(), length.size());
        for (const std::string &line : headers) total += connection->header(line.data(), line.size());
    }
    // The empty line ends the head, and flush sends it before any content.
    total += connection->header("", 0);
    total += connection->flush();
    if (!current) {
        const timeval limit{stallLimit, 0};
        // The send timeout of stallLimit seconds makes a write to a stalled client return, so
        // content can give up.
        setsockopt(connection->socket()->fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
        if (!content(connection, file.fd, opened.st_size)) {
            // A cut transfer closes the connection; the count holds the head only, and finalize is
            // skipped.
            connection->close();
            return total;
        }
        total += static_cast<size_t>(opened.st_size);
    }
    connection->finalize(features);
    return total;
}

void File::serve(Connection *connection, const Features &features, const std::string &root, const std::string &path)
{
    try {
        std::string decoded;
        if (!decode(path, decoded)) throw std::runtime_error(notFound);
        const Realpath base(root.c_str());
        // realpath resolves the joined path, so ".." and links in the request are judged by where
        // they lead.
        const Realpath target((root + "/" + decoded).c_str());
        if (!target.within(base) || !S_ISREG(target.status().st_mode)) throw std::runtime_error(notFound);
        File(target).sendto(connection, features, {});
    } catch (const std::runtime_error &) {
        // the client learns nothing of the file system from the answer
        connection->close(features, 404, notFound);
    }
}

}
