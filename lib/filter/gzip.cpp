/*
 * Drives one zlib deflate stream. start() opens it with gzip or raw framing, and process() gives
 * input to run() in pieces of at most inputLimit bytes. run() drains deflate's output through a
 * stack buffer into the next element. _open records whether the stream was opened, and every later
 * call does nothing without it. _finished keeps finish() and flush() from running after the stream
 * has ended.
 */
#include "filter/gzip.h"

#include <algorithm>
#include <stdexcept>

#include "zlib/functions.h"

namespace Zorvane::Filter {

namespace {

constexpr int defaultLevel = -1;
constexpr int deflateMethod = 8;
// zlib reads negative window bits as raw deflate with no header or trailer, and 15 plus 16 as gzip
// framing.
constexpr int rawWindow = -15;
constexpr int gzipWindow = 31;
constexpr int memoryLevel = 8;
constexpr int defaultStrategy = 0;

}

Gzip::Gzip(Result *next, bool raw) : Filter(next)
{
    if (start(raw)) return;
    throw std::runtime_error(_stream.msg ? _stream.msg : "gzip error");
}

bool Gzip::start(bool raw)
{
    _stream = z_stream{};
    _finished = false;
    int result = Zlib::macroDeflateInit2(&_stream, defaultLevel, deflateMethod, raw ? rawWindow : gzipWindow,
                                         memoryLevel, defaultStrategy);
    _open = result == Z_OK;
    return _open;
}

int Gzip::run(int flush, size_t &count)
{
    int result;
    do {
        char output[outputSize];
        _stream.next_out = reinterpret_cast<Bytef *>(output);
        _stream.avail_out = outputSize;
        result = Zlib::deflate(&_stream, flush);
        size_t produced = outputSize - _stream.avail_out;
        if (result != Z_OK && result != Z_STREAM_END) return result;
        if (produced > 0) count += _next->append(output, produced, false);
        if (result == Z_STREAM_END) return result;
    } while (_stream.avail_out == 0 || _stream.avail_in > 0);
    return Z_OK;
}

size_t Gzip::process(const char *data, size_t size, bool persistent)
{
    (void)persistent;
    size_t count = 0;
    // When the stream never opened, the input is dropped and 0 is returned.
    if (size == 0 || !_open) return count;
    for (size_t offset = 0; offset < size;) {
        uInt piece = static_cast<uInt>(std::min<size_t>(size - offset, inputLimit));
        _stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data + offset));
        _stream.avail_in = piece;
        if (run(Z_NO_FLUSH, count) != Z_OK) break;
        offset += piece;
    }
    // zlib keeps no pointer into the caller's block after the call.
    _stream.next_in = nullptr;
    _stream.avail_in = 0;
    return count;
}

size_t Gzip::flush()
{
    size_t count = 0;
    if (_open && !_finished) run(Z_SYNC_FLUSH, count);
    return count;
}

bool Gzip::finish()
{
    if (!_open || _finished) return _finished;
    size_t count = 0;
    // Only Z_STREAM_END marks the stream done, so after any other result a later finish() tries
    // again.
    _finished = run(Z_FINISH, count) == Z_STREAM_END;
    return _finished;
}

bool Gzip::reset(bool raw)
{
    if (_open) Zlib::deflateEnd(&_stream);
    return start(raw);
}

Gzip::~Gzip()
{
    if (!_open) return;
    finish();
    Zlib::deflateEnd(&_stream);
}

}
