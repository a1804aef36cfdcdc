/*
 * Hands each non-empty item of a delimiter-separated list to the reader, tallies every hand-off
 * per thread, and returns the characters consumed.
 */
#include "mail/address/delim_detector.h"

#include "mime/fields/whitespace.h"

namespace Zorvane::Mime {

namespace {

thread_local size_t handedItems = 0;

}

size_t DelimDetector::handed() { return handedItems; }

size_t DelimDetector::parse(const char *text, size_t length)
{
    size_t position = 0;
    bool item = true;
    while (position < length) {
        char c = text[position];
        if (c == _delimiter) {
            item = true;
            ++position;
        } else if (Whitespace::white(c)) {
            ++position;
        } else {
            // A second item with no delimiter before it ends the list; white space skipped before
            // it still counts as consumed.
            if (!item) break;
            ++handedItems;
            size_t used = _reader(text + position, length - position);
            if (used == 0) break;
            position += used;
            item = false;
        }
    }
    _consumed += position;
    return position;
}

}
