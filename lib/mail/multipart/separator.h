#pragma once
#include <cstddef>
#include <string>

namespace Zorvane::Mime {

/**
 *  The delimiter of a multipart body: "--" and the boundary parameter, the
 *  text a boundary line holds before its CRLF (without closing dashes).
 */
class Separator
{
private:
    std::string _delimiter;

public:
    Separator(const char *boundary, size_t length) : _delimiter("--") { _delimiter.append(boundary, length); }
    explicit Separator(const std::string &boundary) : Separator(boundary.data(), boundary.size()) {}
    virtual ~Separator() = default;
    const char *data() const { return _delimiter.data(); }
    size_t size() const { return _delimiter.size(); }
};

/**
 *  One piece of a multipart body as its reader found it: the text before a
 *  boundary line (the preamble for the first, a body part's content for the
 *  others) and that boundary line. A view: the body text must outlive it.
 *  A plain value of 24 bytes (no virtual destructor): a body of millions of
 *  boundary lines holds one each.
 */
class Part
{
private:
    const char *_text;
    size_t _preamble;
    size_t _boundaryEnd;

public:
    // preamble: the bytes before the boundary line; boundaryEnd: where the line ends, from text
    Part(const char *text, size_t preamble, size_t boundaryEnd)
        : _text(text), _preamble(preamble), _boundaryEnd(boundaryEnd)
    {}
    const char *text() const { return _text; }
    size_t preamble() const { return _preamble; }
    size_t boundaryEnd() const { return _boundaryEnd; }
};

}
