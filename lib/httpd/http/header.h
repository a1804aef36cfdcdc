#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <iosfwd>
#include <vector>

#include "httpd/http/line.h"
#include "httpd/http/method.h"
#include "httpd/http/resource.h"
#include "httpd/http/version.h"

namespace Zorvane::Httpd {

/**
 *  A parsed request head: request line and header lines up to the empty
 *  line. The head is parsed in place (separators become NUL bytes) and the
 *  header points into the text, which must outlive it; a copy owns a copy
 *  of the text. A Header handed to a handler is valid only during the call.
 *
 *  The head is read strictly line by line, so that no line can hide
 *  another: every line ends in its first LF, with a CR before it or not
 *  (as nginx reads them, so a head may mix the two); a header line needs a
 *  ":" after a token name, and the body's framing is checked here, so that
 *  the reader can trust chunked() and contentLength(). Every failure is a
 *  runtime error that the connection answers with 400:
 *    "HTTP method not recognized", "resource missing in header",
 *    "invalid header" (a version that is not HTTP/d.d, a NUL or lone CR
 *    inside a line), "colon is missing", "end-of-line at http header missing",
 *    "invalid header name", "invalid content-length" (not digits only, more
 *    than one, too large), "invalid transfer-encoding" (any coding but a
 *    single chunked, or a coding in a request below HTTP/1.1),
 *    "content-length with transfer-encoding" (the two framings together).
 */
class Header
{
private:
    char *_text;
    size_t _size;
    bool _owned = false;
    Method _method;
    Resource _resource;
    Version _version;
    std::vector<Line> _lines;

    // the framing of the body, checked while parsing
    bool _chunked = false;
    bool _hasLength = false;
    int64_t _length = 0;

    void parseLines(size_t from);
    size_t lineEnd(size_t from) const;
    bool emptyLine(size_t position) const;
    bool above10() const { return _version.major() > 1 || (_version.major() == 1 && _version.minor() != 0); }
    void checkFraming();
    bool connectionHolds(const char *token) const;

public:
    // throws the runtime errors listed above
    Header(char *text, size_t size);
    Header(const Header &other);
    Header &operator=(const Header &other) = delete;
    virtual ~Header();

    const char *text() const { return _text; }
    size_t size() const { return _size; }
    const Method &method() const { return _method; }
    const Resource &resource() const { return _resource; }
    const Version &version() const { return _version; }
    const std::vector<Line> &lines() const { return _lines; }

    // the value of the first line of this name (ignoring case), or null
    const char *get(const char *name) const;

    // the value of the next line after the one holding `value` that has the
    // same name, or null
    const char *next(const char *value) const;

    // the connection stays open after the response: not when "connection"
    // holds "close"; else when it holds "keep-alive"; else for versions
    // above 1.0
    bool keepalive() const;

    // the body is chunked: the last transfer coding is "chunked"
    bool chunked() const { return _chunked; }

    // "content-length" frames the body (it is present and no transfer coding is)
    bool hasContentLength() const { return _hasLength && !_chunked; }

    // the "content-length" value, 0 when absent or when the body is chunked
    int64_t contentLength() const { return hasContentLength() ? _length : 0; }

    // the "if-modified-since" time in seconds since the epoch; 0 when absent
    // or not a date in one of the accepted forms
    time_t ifModifiedSince() const;

    bool expect100continue() const;

    // a GET that asks to be upgraded to WebSocket ("upgrade" websocket, "connection" upgrade)
    bool upgradeWanted() const;

    // the WebSocket version asked for is 13 exactly, the only one spoken here
    bool websocketVersion() const;

    // an upgrade that can be answered: HTTP/1.1 or later, version 13, a key of 16 bytes in base64
    bool websocket() const;

    // the request has no body to read
    bool complete() const;

    // the head frames a body of at least one byte, whatever the method: a
    // transfer coding, or a length that is not 0
    bool bodyAnnounced() const { return _chunked || (_hasLength && _length > 0); }

    // the request line and every header line, for logs
    void writeto(std::ostream &stream) const;
};

std::ostream &operator<<(std::ostream &stream, const Header &header);

}
