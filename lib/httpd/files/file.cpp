#include "httpd/files/file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include "httpd/files/beneath.h"
#include "httpd/files/content_descriptions.h"
#include "httpd/http/features.h"
#include "httpd/http/timestamp.h"
#include "magic/cookie.h"
#include "openssl/digest_context.h"
#include "openssl/exception.h"
#include "openssl/functions.h"

namespace Zorvane::Httpd {

namespace {

constexpr const char *notFound = File::notFound;

/** the value of a hexadecimal digit */
int hexValue(char digit)
{
    return isdigit(static_cast<unsigned char>(digit)) ? digit - '0'
                                                      : tolower(static_cast<unsigned char>(digit)) - 'a' + 10;
}

/** the type the extension of the file's own name gives; null for any other */
const char *typeByName(const std::string &name)
{
    static const std::pair<const char *, const char *> known[] = {
        {".js", "text/javascript"}, {".html", "text/html"}, {".css", "text/css"}};
    const size_t dot = name.rfind('.');
    const size_t slash = name.rfind('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        for (const auto &[extension, type] : known)
            if (strcasecmp(name.c_str() + dot, extension) == 0) return type;
    return nullptr;
}

/** the type by extension, else libmagic's answer for the open file */
std::string type(int fd, const std::string &name, Magic::Cookie &cookie)
{
    if (const char *known = typeByName(name)) return known;
    const char *answer = cookie.descriptor(fd);
    return answer && *answer ? answer : "application/octet-stream";
}

/**
 *  MD5 digests made into entity tags. Each thread keeps one context, set
 *  to MD5 once, and starts every digest by resetting it: setting the
 *  algorithm up afresh looks it up among the providers, and a new context
 *  costs OpenSSL's allocations each time. One digest at a time per thread:
 *  a TagDigest is made and ended within one call.
 */
class TagDigest
{
private:
    EVP_MD_CTX *_context;

    /** the thread's context, set to MD5; null when OpenSSL could not */
    static EVP_MD_CTX *threadContext()
    {
        static thread_local const struct Ready
        {
            OpenSSL::DigestContext context;
            bool made = OpenSSL::EVP_DigestInit_ex(context.context(), OpenSSL::EVP_md5(), nullptr) == 1;
        } ready;
        return ready.made ? ready.context.context() : nullptr;
    }

public:
    TagDigest() : _context(threadContext())
    {
        // no algorithm named: the one set keeps its provider's implementation, and only its state starts anew
        if (!_context || OpenSSL::EVP_DigestInit_ex(_context, nullptr, nullptr) != 1)
            throw std::runtime_error(notFound);
    }
    TagDigest(const TagDigest &) = delete;
    TagDigest &operator=(const TagDigest &) = delete;

    void add(const char *data, size_t size) { OpenSSL::EVP_DigestUpdate(_context, data, size); }

    /** the digest as 32 hexadecimal digits in quotes */
    std::string tag()
    {
        static constexpr char digits[] = "0123456789abcdef";
        unsigned char digest[64];
        unsigned int count = 0;
        OpenSSL::EVP_DigestFinal_ex(_context, digest, &count);
        std::string text(2 * count + 2, '"');
        for (unsigned int i = 0; i < count; ++i) {
            text[1 + 2 * i] = digits[digest[i] >> 4];
            text[2 + 2 * i] = digits[digest[i] & 15];
        }
        return text;
    }
};

/** the entity tag of the content: its MD5 digest as 32 hexadecimal digits in quotes; empty when no longer wanted */
std::string etag(int fd, off_t size, const std::function<bool()> &wanted)
{
    TagDigest digest;
    std::vector<char> piece(File::pieceSize);
    for (off_t offset = 0, asked = 0; offset < size;) {
        if (offset - asked >= File::wantedStep) {
            if (!wanted()) return std::string();
            asked = offset;
        }
        ssize_t got = ::pread(fd, piece.data(), piece.size(), offset);
        if (got <= 0) break;
        digest.add(piece.data(), static_cast<size_t>(got));
        offset += got;
    }
    return digest.tag();
}

/** the root's directory, for the lookup beneath it */
int rootDirectory(const std::string &root)
{
    const int directory = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) throw std::runtime_error(strerror(errno));
    return directory;
}

int found(const std::string &root, const std::string &relative)
{
    const Descriptor directory(rootDirectory(root));
    const int result = Beneath::find(directory.fd(), relative);
    if (result < 0) throw std::runtime_error(strerror(errno));
    return result;
}

}

Realpath::Realpath(const std::string &root, const std::string &relative) : _found(found(root, relative))
{
    if (fstat(_found.fd(), &_status) != 0) throw std::runtime_error(strerror(errno));
}

Descriptor::~Descriptor()
{
    if (_fd >= 0) ::close(_fd);
}

std::unique_ptr<Descriptor> File::open(struct stat &opened) const
{
    // a FIFO is never opened for reading, and nothing but the file found can be
    if (!S_ISREG(_realpath.status().st_mode)) throw std::runtime_error(notFound);
    auto file = std::make_unique<Descriptor>(Beneath::reopen(_realpath.fd()));
    const struct stat &found = _realpath.status();
    if (file->fd() < 0 || fstat(file->fd(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
        opened.st_ino != found.st_ino || opened.st_dev != found.st_dev)
        throw std::runtime_error(notFound);
    return file;
}

bool File::current(const Features &features, const std::string &tag, const struct stat &opened)
{
    const ETags &tags = features.etags();
    return (tags.any() || tags.contains(tag)) && features.ifModifiedSince() >= opened.st_mtim.tv_sec;
}

size_t File::head(TransferConnection &connection, const Features &features, const struct stat &opened,
                  const std::string &tag, bool current, const std::string &type)
{
    using Field = TransferConnection::Field;
    Timestamp modified(opened.st_mtim.tv_sec);
    char length[24];
    const char *end = std::to_chars(length, length + sizeof(length), current ? 0 : opened.st_size).ptr;
    Field fields[] = {{"last-modified", 13, modified.text(), modified.size()},
                      {"etag", 4, tag.data(), tag.size()},
                      {"cache-control", 13, "no-cache", 8},
                      {"content-type", 12, type.data(), type.size()},
                      {"content-length", 14, length, static_cast<size_t>(end - length)}};
    // a current copy is answered without type, with no content
    if (current) fields[3] = fields[4];
    return connection.head(features, current ? 304 : 200, fields, current ? 4 : 5);
}

bool File::decode(const std::string &path, std::string &decoded)
{
    const size_t end = std::min(path.find_first_of("?#"), path.size());
    decoded.clear();
    decoded.reserve(end);
    // the text between escapes goes in whole: a request's path is mostly plain
    for (size_t at = 0; at < end;) {
        const size_t escape = std::min(path.find('%', at), end);
        decoded.append(path, at, escape - at);
        if (escape == end) break;
        if (escape + 2 >= end || !isxdigit(static_cast<unsigned char>(path[escape + 1])) ||
            !isxdigit(static_cast<unsigned char>(path[escape + 2])))
            return false;
        decoded += static_cast<char>(hexValue(path[escape + 1]) * 16 + hexValue(path[escape + 2]));
        at = escape + 3;
    }
    return decoded.find('\0') == std::string::npos;
}

std::unique_ptr<Realpath> File::resolve(const std::string &root, const std::string &path)
{
    std::string decoded;
    if (!decode(path, decoded)) throw std::runtime_error(notFound);
    // the request's path is absolute on the server, relative to the root
    const size_t start = decoded.find_first_not_of('/');
    auto target = std::make_unique<Realpath>(root, start == std::string::npos ? "" : decoded.substr(start));
    if (!S_ISREG(target->status().st_mode)) throw std::runtime_error(notFound);
    return target;
}

void File::describe(ContentDescriptions::Claim &claim, int fd, const std::string &name, Magic::Cookie &cookie,
                    const std::function<bool()> &wanted)
{
    struct stat before, after;
    if (fstat(fd, &before) != 0 || !(ContentIdentity(before) == claim.identity())) return;
    const std::string tag = etag(fd, before.st_size, wanted);
    if (tag.empty()) return;
    const std::string kind = type(fd, name, cookie);
    // a content rewritten while it was read may not match the digest
    if (fstat(fd, &after) != 0 || !(ContentIdentity(after) == claim.identity())) return;
    claim.keep(tag, kind);
}

}

namespace Zorvane::Httpd {

std::shared_ptr<const std::string> File::describeAtOnce(ContentDescriptions::Claim &claim, int fd,
                                                        const std::string &name, std::string &tag, std::string &type)
{
    const ContentIdentity &identity = claim.identity();
    if (identity.size > static_cast<off_t>(pieceSize)) return nullptr;
    const char *kind = typeByName(name);
    if (kind == nullptr) return nullptr;
    auto content = std::make_shared<std::string>(static_cast<size_t>(identity.size), '\0');
    const ssize_t got = content->empty() ? 0 : ::pread(fd, content->data(), content->size(), 0);
    if (got != static_cast<ssize_t>(content->size())) return nullptr;
    // a content rewritten while it was read may not match the digest
    struct stat after;
    if (!identity.settled() && (fstat(fd, &after) != 0 || !(ContentIdentity(after) == identity))) return nullptr;
    TagDigest digest;
    digest.add(content->data(), content->size());
    tag = digest.tag();
    type = kind;
    // the content itself is kept once it is asked for again: a flood of files asked for once keeps none
    claim.keep(tag, type);
    return content;
}

}
