/*
 * Measures a run of unparseable text up to a stop character. Comments and quoted strings are
 * stepped over whole, using the lengths that Comment::measure and QuotedString::measure report, so
 * stops inside them do not count.
 */
#include "mime/fields/mess.h"

#include "mime/fields/comment.h"
#include "mime/fields/quoted_string.h"

namespace Zorvane::Mime {

namespace {

// stops are a character or two: compared in place, not through a call per byte
bool stop(const char *stops, char c)
{
    for (; *stops != '\0'; ++stops)
        if (*stops == c) return true;
    return false;
}

}

Mess::Mess(const char *text, size_t length, const char *stops)
{
    while (_size < length) {
        char c = text[_size];
        // A stop byte ends the run and is not counted.
        if (stop(stops, c)) return;
        const char *fault = nullptr;
        size_t size = 1;
        if (c == '(') size = Comment::measure(text + _size, length - _size, fault);
        else if (c == '"') size = QuotedString::measure(text + _size, length - _size, fault);
        // A reported fault records where the broken part began and stretches the run to the end of
        // the text.
        if (fault != nullptr) {
            _broken = _size;
            _size = length;
            return;
        }
        _size += size;
    }
}

}
