#pragma once
#include <cstdint>

#include "filter/result.h"
#include "mail/multipart/separator.h"

namespace Zorvane::Mime {

/**
 *  A view on one boundary line of a multipart body, ending with its CRLF
 *  (a closing line ends with "--" and CRLF).
 */
class Boundary
{
private:
    const char *_data = nullptr;
    uint64_t _size = 0;

public:
    Boundary() = default;
    Boundary(const char *data, size_t size) : _data(data), _size(size) {}
    // the part's boundary line, after its preamble
    explicit Boundary(const Part &part)
        : _data(part.text() + part.preamble()), _size(part.boundaryEnd() - part.preamble())
    {}
    virtual ~Boundary() = default;
    const char *data() const { return _data; }
    size_t size() const { return _size; }
    // a closing line: longer than 4 bytes and ending with "--" and CRLF
    bool closing() const;
    // whether the line is a delimiter of the separator, closing or not
    bool operator==(const Separator &separator) const;
    // the line as an ordinary or as the closing delimiter, with its CRLF
    size_t encode(Filter::Result *result, bool closing, bool persistent) const;
};

}
