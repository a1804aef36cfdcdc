#include "mail/header/message_budgets.h"

#include <cstring>
#include <functional>

namespace Zorvane::Mime {

namespace {

using Found = std::function<void(size_t, size_t)>;

// the byte after the LF that ends the line at text, or the end
const char *lineEnd(const char *text, const char *end)
{
    const void *lf = std::memchr(text, '\n', size_t(end - text));
    return lf != nullptr ? static_cast<const char *>(lf) + 1 : end;
}

bool boundaryLine(const char *line, const char *end) { return end - line >= 2 && line[0] == '-' && line[1] == '-'; }

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

/**
 *  The values of the fields of the header block at text as a Header reads
 *  them (after the colon and its blanks, without the white space that ends
 *  them), up to its empty line or a boundary line; where it ended
 */
const char *fieldValues(const char *text, const char *end, const char *message, const Found &found)
{
    const char *line = text;
    while (line < end && *line != '\n' && !(*line == '\r' && end - line > 1 && line[1] == '\n') &&
           !boundaryLine(line, end)) {
        const char *first = lineEnd(line, end);
        // a field goes on over the lines that start with a blank
        const char *field = first;
        while (field < end && (*field == ' ' || *field == '\t')) field = lineEnd(field, end);
        const void *colon = std::memchr(line, ':', size_t(first - line));
        const char *value = colon != nullptr ? static_cast<const char *>(colon) + 1 : field;
        const char *last = field;
        while (value < last && blank(*value)) ++value;
        while (last > value && blank(last[-1])) --last;
        if (last > value) found(size_t(value - message), size_t(last - value));
        line = field;
    }
    return line;
}

/**
 *  The ranges of a message a caller may copy whole: the values of its
 *  fields, and of the fields of each body part, and the parts (the bytes
 *  between two boundary lines, with and without the line break that belongs
 *  to the second). Any line that starts with two hyphens is taken for a boundary,
 *  of this body or a nested one: a part missed is only charged as a copy
 *  of its own, and each byte is read at most twice.
 */
void messageSegments(const char *text, size_t size, const Found &found)
{
    const char *end = text + size;
    const char *part = nullptr;
    for (const char *line = fieldValues(text, end, text, found); line < end;) {
        const char *next = lineEnd(line, end);
        if (!boundaryLine(line, end)) {
            line = next;
            continue;
        }
        if (part != nullptr && line > part) {
            // as a Multipart gives it, and without the line break that belongs to the boundary line
            found(size_t(part - text), size_t(line - part));
            const char *last = line;
            if (last[-1] == '\n') --last;
            if (last > part && last[-1] == '\r') --last;
            if (last > part && last < line) found(size_t(part - text), size_t(last - part));
        }
        part = next;
        line = fieldValues(next, end, text, found);
    }
}

}

std::shared_ptr<Dns::NameConversions> MessageBudgets::namesOf(const char *origin, size_t size,
                                                              const Filter::Converters::Budget &charsets)
{
    if (Dns::NameConversions::current() == nullptr && Dns::NameConversions::registered(origin) == nullptr) {
        const char *message = charsets.text();
        if (message != nullptr)
            if (auto names = Dns::NameConversions::registered(message)) return names;
    }
    return Dns::NameConversions::of(origin, size);
}

MessageBudgets::MessageBudgets(const char *text, size_t size, const char *origin)
    : _charsets(Filter::Converters::budgetOf(origin)), _names(namesOf(origin, size, *_charsets)),
      _registration(text, size, _charsets, origin), _namesRegistration(text, size, _names)
{
    // a copy of a field value or a part a caller makes is found among the message's own bytes
    _charsets->segmentBy(&messageSegments);
}

}
