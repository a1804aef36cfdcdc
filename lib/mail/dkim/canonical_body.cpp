#include "mail/dkim/canonical_body.h"
#include "openssl/base64.h"
#include <stdexcept>

namespace Zorvane::Mime {

namespace {

constexpr const char *crlf = "\r\n";

}

size_t CanonicalizeBody::LineEndSpace::process(const char *data, size_t size, bool persistent)
{
    size_t written = 0, start = 0;
    for (size_t i = 0; i < size; ++i) {
        char c = data[i];
        if (_pending) {
            _pending = false;
            if (c != '\r' && c != '\n') written += _next->append(" ", 1, true);
        }
        if (c != ' ') continue;
        // the bytes before the space go on now; the space waits for the next byte
        if (i > start) written += _next->append(data + start, i - start, persistent);
        start = i + 1;
        _pending = true;
    }
    if (size > start) written += _next->append(data + start, size - start, persistent);
    return written;
}

size_t CanonicalizeBody::FinalLineEnd::process(const char *data, size_t size, bool persistent)
{
    if (size > 0) _passed = true;
    return _next->append(data, size, persistent);
}

void CanonicalizeBody::FinalLineEnd::finish()
{
    if (_done) return;
    _done = true;
    if (_always || _passed) _next->append(crlf, 2, true);
}

CanonicalizeBody::CanonicalizeBody(Zorvane::Filter::Result *sink, bool relaxed)
    : Zorvane::Filter::Filter(sink), _end(sink, !relaxed),
      _newlines(&_end, crlf, 2, Zorvane::Filter::NewlineConverter::convertAll), _trailing(&_newlines, "\r\n"),
      _lineEnds(&_trailing), _blanks(&_lineEnds, " \t", " "), _relaxed(relaxed)
{}

size_t CanonicalizeBody::process(const char *data, size_t size, bool persistent)
{
    if (_finished) throw std::logic_error("body canonicalization already finished");
    return _relaxed ? _blanks.append(data, size, persistent) : _trailing.append(data, size, persistent);
}

void CanonicalizeBody::LineEndSpace::finish()
{
    // white space at the end of a body without a final line end stands
    // before the line end that canonicalization adds, so it goes like any
    // other white space before a line end (python3-dkim keeps one space)
    _pending = false;
}

void CanonicalizeBody::finish()
{
    if (_finished) return;
    _finished = true;
    if (_relaxed) _lineEnds.finish();
    // line ends still held at the end of the body are dropped by never
    // being released; only the final CRLF is left to write
    _end.finish();
}

BodyHash::BodyHash(CanonicalizedBody &body, const Algorithm &algorithm) : BodyHash(body, algorithm, body.size()) {}

BodyHash::BodyHash(CanonicalizedBody &body, const Algorithm &algorithm, size_t count)
{
    if (count > body.size()) throw std::runtime_error("body length exceeds the canonical body");
    const char *data = count > 0 ? body.data() : "";
    std::string digest = algorithm.digest(data, count);
    _value = OpenSSL::Base64::encode(digest.data(), digest.size(), false);
}

}
