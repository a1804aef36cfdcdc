// Feeds arbitrary bytes to the response-head parser, whole and in pieces,
// and each line of them to the chunk-size parser. A head parsed in place,
// parsed from a copy, collected piece by piece (also from a socket buffer,
// as the connection reads it) or copied afterwards must be the same head;
// nothing may be read outside the bytes given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "browse/connection/chunksize.h"
#include "browse/connection/head_reader.h"
#include "browse/connection/header.h"
#include "network/buffer.h"
#include "support/rigs/head_collector.h"

using namespace Zorvane::Browse;

namespace {

struct Summary
{
    std::string error;
    unsigned code = 0, major = 0, minor = 0;
    size_t size = 0;
    std::vector<std::string> fields;
    Framing framing = Framing::none;
    bool keepAlive = false;
    size_t length = 0;

    bool operator==(const Summary &other) const = default;
};

void check(bool condition)
{
    if (!condition) std::abort();
}

Summary summarise(const Header &header)
{
    Summary summary;
    summary.code = header.code();
    summary.major = header.majorVersion();
    summary.minor = header.minorVersion();
    summary.size = header.size();
    for (const Line &line : header.lines()) {
        // names and values lie inside the head and are terminated there
        check(line.name() >= header.text() && line.value() + line.valueLength() < header.text() + header.size());
        check(line.name()[line.nameLength()] == '\0' && line.value()[line.valueLength()] == '\0');
        check(memchr(line.name(), '\n', line.nameLength()) == nullptr);
        check(memchr(line.value(), '\n', line.valueLength()) == nullptr);
        summary.fields.emplace_back(std::string(line.name(), line.nameLength()) + ":" +
                                    std::string(line.value(), line.valueLength()));
        // get finds a field of that name, and next walks on to the end
        if (memchr(line.name(), '\0', line.nameLength()) != nullptr) continue;
        const char *value = header.get(line.name());
        check(value != nullptr);
        for (size_t steps = 0; value != nullptr; ++steps, value = header.next(value))
            check(steps <= header.lines().size());
    }
    summary.framing = header.framing(false);
    check(header.framing(true) == Framing::none);
    summary.keepAlive = header.keepAlive();
    summary.length = header.contentLength();
    if (summary.framing == Framing::close || summary.framing == Framing::invalid) check(!header.reusable(false));
    // a length that cannot frame the body says why, and a body framed otherwise needs none
    if (summary.framing == Framing::invalid) check(header.lengthError() != nullptr);
    if (summary.framing == Framing::length) check(header.lengthError() == nullptr);
    check(header.size() < header.length() && header.length() <= header.size() + 2);
    check(header.length() <= Header::maximumSize);
    return summary;
}

Summary parsed(const uint8_t *data, size_t size, bool copy)
{
    std::vector<char> text(data, data + size);
    try {
        Header header(text.data(), text.size(), false, copy);
        Summary summary = summarise(header);
        // a copy of the header is the same head with a text of its own
        Header copied(header);
        text.assign(text.size(), 'Z');
        check(summarise(copied) == summary);
        return summary;
    } catch (const std::runtime_error &error) {
        Summary summary;
        summary.error = error.what();
        return summary;
    }
}

void reader(const uint8_t *data, size_t size)
{
    if (size == 0) return;
    // the first byte chooses the piece size; the rest is the input
    size_t piece = data[0] % 13 + 1;
    const char *text = reinterpret_cast<const char *>(data + 1);
    size_t length = size - 1;
    Support::HeadCollector pieces, whole;
    std::optional<std::string> pieceError, wholeError;
    size_t taken = 0;
    try {
        while (taken < length && !pieces.complete())
            taken += pieces.feed(text + taken, std::min(piece, length - taken));
    } catch (const std::runtime_error &error) {
        pieceError = error.what();
    }
    size_t wholeTaken = 0;
    try {
        wholeTaken = whole.feed(text, length);
    } catch (const std::runtime_error &error) {
        wholeError = error.what();
    }
    check(pieceError == wholeError);
    check(pieces.complete() == whole.complete());

    // the connection's way: the pieces pile up in its socket buffer, scanned after each read
    Zorvane::Network::Buffer input;
    HeadReader buffered;
    for (size_t offset = 0; offset < length && buffered.result() == HeadReader::Result::more; offset += piece) {
        input.append(text + offset, std::min(piece, length - offset));
        buffered.scan(input);
    }
    check(buffered.result() == whole.reader().result() && buffered.size() == whole.reader().size());
    if (!whole.complete()) return;
    check(taken == wholeTaken && whole.header().length() == wholeTaken);
    check(summarise(pieces.header()) == summarise(whole.header()));
    // the head the reader found is one the header accepts on its own
    check(parsed(reinterpret_cast<const uint8_t *>(text), taken, true) == summarise(whole.header()));
}

void chunkSizes(const uint8_t *data, size_t size)
{
    const char *text = reinterpret_cast<const char *>(data);
    size_t start = 0;
    while (start <= size) {
        const char *end = static_cast<const char *>(memmem(text + start, size - start, "\r\n", 2));
        size_t length = end != nullptr ? size_t(end - text) - start : size - start;
        try {
            Chunksize chunk(text + start, length);
            (void)chunk.value();
            check(length > 0 && strchr("0123456789abcdefABCDEF", text[start]) != nullptr && text[start] != '\0');
        } catch (const std::runtime_error &error) {
            check(strcmp(error.what(), "invalid chunk size") == 0);
        }
        if (end == nullptr) break;
        start += length + 2;
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Summary inPlace = parsed(data, size, false);
    Summary copied = parsed(data, size, true);
    check(inPlace == copied);
    reader(data, size);
    chunkSizes(data, size);
    return 0;
}
