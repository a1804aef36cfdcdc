/*
 * Builds the members that copies of a File share: either a clean text of a live response's head,
 * to which the body is appended as it arrives, or a stored response text that is parsed in place.
 * Both constructors then derive a file name and a media type from the head. A Content-Disposition
 * filename comes first, a Content-Type "name" parameter second, and the last segment of the URL's
 * path only when both leave the name empty. Field values that fail to parse are ignored. The
 * blocking File constructors delegate to a BlockingFile.
 */
#include "browse/download/file.h"

#include <cstring>
#include <stdexcept>

#include "browse/download/blocking_file.h"
#include "browse/url/url.h"
#include "mime/fields/content_disposition.h"
#include "mime/fields/content_type.h"

namespace Zorvane::Browse {

namespace {

constexpr char crlf[] = "\r\n";

/** the status line as received, then each field line rebuilt without the zero bytes of parsing */
std::string cleanHead(const Header &header)
{
    std::string text;
    const char *start = header.text();
    // The status line is copied up to and including its first newline; with no text or no newline,
    // the clean head starts straight with the fields.
    const char *newline = start != nullptr ? static_cast<const char *>(memchr(start, '\n', header.length())) : nullptr;
    if (newline != nullptr) text.assign(start, size_t(newline + 1 - start));
    for (const Line &line : header.lines()) {
        // the white space after the colon as received: it lies between the name's end and the value
        const char *rest = line.name() + line.nameLength() + 1;
        text.append(line.name(), line.nameLength()).append(":");
        // For a received "Host: a", rest points at the space after the colon, so " a" is appended
        // and the value keeps its leading white space.
        text.append(rest, size_t(line.value() + line.valueLength() - rest)).append(crlf);
    }
    // This final CRLF is the empty line that ends the head, so the body offset lands right after
    // it.
    return text.append(crlf);
}

}

File::Members::Members(const Url &url, const Header &header)
    : _text(cleanHead(header)), _head(header), _body(_text.size())
{
    describe(url);
}

File::Members::Members(const Url &url, const char *data, size_t size, bool secure)
    : _text(data, size), _head(_text.data(), _text.size(), secure, true), _body(_head.length())
{
    describe(url);
}

void File::Members::describe(const Url &url)
{
    disposition(_head.get("content-disposition"));
    type(_head.get("content-type"));
    if (_name.empty()) name(url);
}

void File::Members::disposition(const char *value)
{
    if (value == nullptr) return;
    try {
        Mime::ContentDisposition field(value, strlen(value));
        _name = field.params().get("filename");
    } catch (const std::runtime_error &) {
        // a value that does not parse tells nothing
    }
}

void File::Members::type(const char *value)
{
    if (value == nullptr) return;
    try {
        Mime::ContentType field(value, strlen(value), false);
        // disposition() runs first in describe(), so a Content-Disposition filename wins over this
        // "name" parameter.
        if (_name.empty()) _name = field.params().get("name");
        _type = field.type().str();
    } catch (const std::runtime_error &) {
        // a value that does not parse tells nothing
    }
}

void File::Members::name(const Url &url)
{
    const Url::Pointers &pointers = url.pointers();
    if (pointers.path() == nullptr) return;
    std::string_view path(pointers.path(), pointers.pathLength());
    path = path.substr(0, path.find('?'));
    // For "/docs/report.pdf" this gives "report.pdf"; a path ending in "/" gives an empty name,
    // and with no slash rfind's npos plus one is 0, keeping the whole path.
    _name = std::string(path.substr(path.rfind('/') + 1));
}

File::File(const Url &url, const IpAddresses &blacklist, const IpAddresses &whitelist)
    : File(BlockingFile(url, blacklist, whitelist))
{}

File::File(const Url &url, PostData data, const IpAddresses &blacklist, const IpAddresses &whitelist)
    : File(BlockingFile(url, std::move(data), blacklist, whitelist))
{}

}
