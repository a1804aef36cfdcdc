#pragma once
#include <vector>

#include "mail/multipart/preamble.h"
#include "mail/multipart/separator.h"

namespace Zorvane::Mime {

/**
 *  Finds the boundary lines of a multipart body: a Part for each one (the
 *  text before it and the line), and the epilogue after the closing line.
 *  Only lines that are exactly the delimiter (with "--" for the closing one)
 *  and CRLF count. A view: the body text must outlive it.
 */
class Multipart
{
private:
    std::vector<Part> _parts;
    const char *_rest = nullptr;
    size_t _restSize = 0;
    bool _closed = false;

public:
    Multipart(const char *text, size_t length, const Separator &separator);
    virtual ~Multipart() = default;
    const std::vector<Part> &parts() const { return _parts; }
    // whether the closing line was found
    bool closed() const { return _closed; }
    // the preamble, or the shared empty one when there is no boundary line
    Preamble preamble() const;
    // the text after the closing line; without one, the text after the last line found
    Epilogue epilogue() const { return Epilogue(_rest, _restSize); }
};

}
