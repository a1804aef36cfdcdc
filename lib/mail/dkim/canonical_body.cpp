#include "mail/dkim/canonical_body.h"

#include <algorithm>
#include <stdexcept>

#include "filter/base64_text.h"
#include "mail/dkim/canonical_runs.h"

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
    : BodyHash(count > 0 && count <= body.size() ? body.data() : "", body.size(), algorithm, count)
{}

BodyHash::BodyHash(const char *data, size_t size, const Algorithm &algorithm, size_t count)
{
    if (count > size) throw std::runtime_error("body length exceeds the canonical body");
    std::string digest = algorithm.digest(count > 0 ? data : "", count);
    _value = Filter::base64_encoded(digest);
}

namespace {

bool lineEnd(char c) { return c == '\r' || c == '\n'; }
bool blank(char c) { return c == ' ' || c == '\t'; }

// the CRs without an LF after them and the LFs without a CR before them
// among the first size bytes: each is written as two (one pass without a
// branch per byte, counted as every CR and LF less two for each pair)
size_t loneLineEnds(const char *data, size_t size)
{
    if (size == 0) return 0;
    size_t ends = 0, pairs = 0;
    for (size_t i = 0; i + 1 < size; ++i) {
        const bool cr = data[i] == '\r';
        ends += size_t(cr) + size_t(data[i] == '\n');
        pairs += size_t(cr & (data[i + 1] == '\n'));
    }
    ends += size_t(lineEnd(data[size - 1]));
    return ends - 2 * pairs;
}

}

std::string CanonicalizeBody::text(const char *data, size_t size, bool relaxed)
{
    // what the chain never lets through at the end: line ends, and in the
    // relaxed form the white space that stands before them or at the end
    size_t end = size;
    while (end > 0 && (lineEnd(data[end - 1]) || (relaxed && blank(data[end - 1])))) --end;
    // room for the rest as it is, whole blocks, each lone CR or LF grown
    // into two bytes and the final CRLF, made at once: a body of millions of
    // lone line ends grown by doubling was copied and filled again
    constexpr size_t slack = 32;
    std::string text(end + loneLineEnds(data, end) + slack, '\0');
    char *out = text.data();
    size_t i = 0;
    while (i < end) {
        const size_t written = size_t(out - text.data());
        if (text.size() < written + (end - i) + slack) {
            text.resize(std::max(2 * text.size(), written + (end - i) + slack));
            out = text.data() + written;
        }
        i = CanonicalRuns::copy(data, i, end, relaxed, out);
        if (i >= end) break;
        const char c = data[i];
        if (lineEnd(c)) {
            // CR LF, a lone CR and a lone LF each end one line; the relaxed
            // form drops white space before a line end first, so a CR and
            // an LF with only white space between them are one pair
            size_t next = i + 1;
            while (relaxed && c == '\r' && next < end && blank(data[next])) ++next;
            *out++ = '\r';
            *out++ = '\n';
            i = c == '\r' && next < end && data[next] == '\n' ? next + 1 : i + 1;
        } else if (relaxed && blank(c)) {
            size_t next = i + 1;
            while (next < end && blank(data[next])) ++next;
            if (next < end && !lineEnd(data[next])) *out++ = ' ';
            i = next;
        } else {
            *out++ = c;
            ++i;
        }
    }
    if (!relaxed || out != text.data()) {
        *out++ = '\r';
        *out++ = '\n';
    }
    text.resize(size_t(out - text.data()));
    return text;
}

}
