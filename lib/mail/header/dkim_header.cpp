#include "mail/header/dkim_header.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include <strings.h>

#include "filter/line_tracker.h"
#include "filter/memory.h"
#include "filter/word_wrap.h"

namespace Zorvane::Mime {

namespace {

// a run of this many characters without white space still fits a line of
// 998 characters after its fold and the field name
constexpr size_t longestRun = 900;
// the pieces a too long run of b= is cut into: a line of the preferred length
constexpr size_t piece = 72;

// the longest line a field may have, its CRLF not counted
constexpr size_t longestLine = 998;
constexpr char crlf[] = "\r\n";
constexpr size_t crlfSize = 2;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

/** the tag name of a tag's text (up to its "="), without white space */
std::string_view tagName(std::string_view tag)
{
    size_t start = 0;
    while (start < tag.size() && blank(tag[start])) ++start;
    size_t end = tag.find('=', start);
    if (end == std::string_view::npos) return {};
    while (end > start && blank(tag[end - 1])) --end;
    return tag.substr(start, end - start);
}

/**
 *  A run of the value of b= as pieces separated by spaces, which the word
 *  wrap takes as fold points: verifying removes the value of b= with its
 *  white space, so these folds change nothing signed.
 */
void cut(std::string_view run, std::string &out)
{
    while (run.size() > piece) {
        out.append(run.substr(0, piece));
        out.push_back(' ');
        run.remove_prefix(piece);
    }
    out.append(run);
}

/** the field's text as given, refused where a line would pass the limit or a line break could start a field */
std::string exact(const std::string &text)
{
    std::string field = std::string(DkimHeader::fieldName) + ": ";
    size_t line = field.size();
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            // only CRLF and a blank continue a field; any other break would
            // be written as CRLF, which is not what the signer hashed
            if (c != '\r' || i + 2 >= text.size() || text[i + 1] != '\n' || (text[i + 2] != ' ' && text[i + 2] != '\t'))
                throw std::invalid_argument("DKIM-Signature with simple header canonicalization holds a line break "
                                            "that is not CRLF and a blank");
            ++i;
            line = 0;
            continue;
        }
        if (++line > longestLine)
            throw std::invalid_argument("DKIM-Signature with simple header canonicalization has a line longer than "
                                        "998 characters, which it cannot be folded to fit");
    }
    field.reserve(field.size() + text.size() + crlfSize);
    field.append(text);
    field.append(crlf, crlfSize);
    return field;
}

/** the longest line of a field text, its line ends not counted */
size_t longest(std::string_view field)
{
    size_t most = 0;
    for (size_t start = 0; start < field.size();) {
        size_t end = field.find(crlf, start);
        if (end == std::string_view::npos) end = field.size();
        most = std::max(most, end - start);
        start = end + crlfSize;
    }
    return most;
}

}

bool DkimHeader::relaxed() const
{
    const std::string_view text(_text);
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find(';', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view tag = text.substr(start, end - start);
        if (tagName(tag) == "c") {
            // the word before a "/" is the header's; a lone word names both or the header
            std::string_view value = tag.substr(tag.find('=') + 1);
            value = trimmed(value.substr(0, value.find('/')));
            return value.size() == 7 && strncasecmp(value.data(), "relaxed", value.size()) == 0;
        }
        start = end + 1;
    }
    // no c= is simple
    return false;
}

std::string DkimHeader::field() const
{
    // no line of a header may hold a NUL; the text would end there
    if (std::memchr(_text.data(), 0, _text.size()) != nullptr)
        throw std::invalid_argument("DKIM-Signature holds a NUL byte");
    if (!relaxed()) return exact(_text);
    const Capabilities &standard = Capabilities::standard();
    Filter::Memory memory;
    {
        Filter::LineTracker tracker(&memory);
        Filter::WordWrap wrap(&tracker, standard.maximum(), standard.preferred(), tracker.size());
        wrap.append(fieldName, std::strlen(fieldName), false);
        wrap.append(": ", 2, true);
        encode(standard, &wrap, true);
        wrap.flush();
    }
    memory.append(crlf, crlfSize, true);
    std::string field(memory.size() ? memory.data() : "", memory.size());
    // a word is never cut: a run outside b= too long for a line stays one
    if (longest(field) > longestLine)
        throw std::invalid_argument("DKIM-Signature has a run of more than 997 characters without white space "
                                    "outside b=, which cannot be folded to fit a line of 998 characters");
    return field;
}

size_t DkimHeader::encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const
{
    (void)capabilities;
    // most signatures have no run that long: written as they are. A long
    // run elsewhere (h= of many names) is written whole: a fold within it
    // would be a space that relaxed canonicalization keeps and the signer
    // never hashed
    size_t run = 0;
    bool tooLong = false;
    for (char c : _text) {
        run = blank(c) ? 0 : run + 1;
        tooLong = tooLong || run > longestRun;
    }
    if (!tooLong) return result->append(_text.data(), _text.size(), persistent);
    std::string out;
    out.reserve(_text.size() + _text.size() / piece + 1);
    const std::string_view text(_text);
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find(';', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view tag = text.substr(start, end - start);
        const std::string_view name = tagName(tag);
        if (name != "b") {
            out.append(tag);
        } else {
            // the value's runs of non-blank characters, each cut when too long
            const size_t value = tag.find('=') + 1;
            out.append(tag.substr(0, value));
            for (size_t at = value; at < tag.size();) {
                size_t stop = at;
                while (stop < tag.size() && blank(tag[stop]) == blank(tag[at])) ++stop;
                const std::string_view part = tag.substr(at, stop - at);
                if (!blank(tag[at]) && part.size() > longestRun) cut(part, out);
                else out.append(part);
                at = stop;
            }
        }
        if (end < text.size()) out.push_back(';');
        start = end + 1;
    }
    return result->append(out.data(), out.size(), false);
}

}
