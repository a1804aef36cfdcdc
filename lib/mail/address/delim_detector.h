#pragma once
#include <cstddef>
#include <functional>

namespace Zorvane::Mime {

/**
 *  Reads a delimiter-separated list: white space and empty items are
 *  skipped, every other item goes to the item reader, which returns the
 *  characters it used (0 ends the list). The list ends at a character that
 *  follows an item without a delimiter between.
 */
class DelimDetector
{
public:
    using Reader = std::function<size_t(const char *text, size_t length)>;

private:
    Reader _reader;
    char _delimiter;
    size_t _consumed = 0;

public:
    DelimDetector(Reader reader, char delimiter) : _reader(std::move(reader)), _delimiter(delimiter) {}
    virtual ~DelimDetector() = default;
    // the characters consumed by this list; also added to consumed()
    size_t parse(const char *text, size_t length);
    size_t consumed() const { return _consumed; }

    // the items handed to readers by every list read on this thread so far:
    // a list that read an item again for each later one shows here as the
    // square of its items, whatever the time it took
    static size_t handed();
};

}
