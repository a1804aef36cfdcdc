#include "mail/header/dkim_header.h"

#include <string_view>

namespace Zorvane::Mime {

namespace {

// a run of this many characters without white space still fits a line of
// 998 characters after its fold and the field name
constexpr size_t longestRun = 900;
// the pieces a too long run of b= is cut into: a line of the preferred length
constexpr size_t piece = 72;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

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
