#include "mail/dkim/checked_signatures.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include <strings.h>

#include "mail/address/broken_item.h"
#include "mail/address/delim_detector.h"
#include "mail/address/list_item.h"
#include "mail/address/mailbox.h"
#include "mail/header/header.h"
#include "resolver/names/name_conversions.h"

namespace Zorvane::Mime {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

/**
 *  The domain of the one mailbox of a From value, else empty. Read as the
 *  mailbox list is, broken items skipped, but no list is made: where the
 *  first mailbox starts is kept and a second one ends the read, so a From
 *  of millions of mailboxes costs no more than its first two (and the
 *  broken items before them, each skipped unread or only measured).
 */
std::string soleDomain(const char *text, size_t length)
{
    std::optional<size_t> first;
    bool second = false;
    DelimDetector list(
        [&](const char *item, size_t size) {
            // as the mailbox list reads: an item refused for certain is skipped unread, a broken one
            // at no exception
            const size_t span = Mess(item, size, ",").size();
            if (broken_mailbox(item, span)) return span;
            Fault fault;
            const size_t used = Mailbox::measure(item, size, fault);
            if (fault || !followed(item, size, used, ",")) return span;
            if (first) {
                second = true;
                return size_t(0);
            }
            first = size_t(item - text);
            return used;
        },
        ',');
    list.parse(text, length);
    if (!first || second) return {};
    Fault fault;
    const Mailbox mailbox(text + *first, length - *first, fault);
    const DomainPart &domain = mailbox.address().domainPart();
    return fault || domain.literal() ? std::string() : domain.domain();
}

/** the author's domain: that of the one address of the one From field, else empty */
std::string author(const Header &header)
{
    std::optional<Line> from;
    for (const Line &line : header.lines()) {
        if (!(line.key() == "from")) continue;
        if (from) return {};
        from = line;
    }
    if (!from) return {};
    try {
        // the name a check needs most: not left unconverted by a large To read before it
        const Dns::NameConversions::Foremost foremost;
        const Value value = from->value();
        return soleDomain(value.data(), value.size());
    } catch (const std::exception &) {
        return {};
    }
}

/**
 *  The d= of a signature field's value, found without reading the whole
 *  signature: a check reads that later, and only for the fields it checks.
 */
std::string_view signingDomain(std::string_view value)
{
    for (size_t start = 0; start < value.size();) {
        size_t end = value.find(';', start);
        if (end == std::string_view::npos) end = value.size();
        const std::string_view tag = value.substr(start, end - start);
        const size_t equals = tag.find('=');
        if (equals != std::string_view::npos && trimmed(tag.substr(0, equals)) == "d")
            return trimmed(tag.substr(equals + 1));
        start = end + 1;
    }
    return {};
}

bool equal(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

/** the lower domain ends with "." and the upper one, which is more than a top-level name */
bool below(std::string_view lower, std::string_view upper)
{
    if (upper.find('.') == std::string_view::npos || lower.size() <= upper.size() + 1) return false;
    return lower[lower.size() - upper.size() - 1] == '.' && equal(lower.substr(lower.size() - upper.size()), upper);
}

bool aligned(std::string_view domain, std::string_view author)
{
    if (domain.empty()) return false;
    return equal(domain, author) || below(domain, author) || below(author, domain);
}

}

CheckedSignatures::CheckedSignatures(const Header &header, std::span<const uint32_t> positions, size_t bound,
                                     bool byAuthor)
{
    // from the top: the places bottom-up, walked backwards
    std::vector<size_t> first, rest;
    const std::string domain = byAuthor && positions.size() > bound ? author(header) : std::string();
    for (auto it = positions.rbegin(); it != positions.rend(); ++it) {
        const bool preferred = !domain.empty() && aligned(signingDomain(header.lines()[*it].value().view()), domain);
        if (preferred) first.push_back(*it);
        else if (rest.size() < bound) rest.push_back(*it);
        // the aligned ones fill the check: nothing further down changes it
        if (first.size() == bound) break;
    }
    _checked = first;
    for (size_t place : rest) {
        if (_checked.size() == bound) break;
        _checked.push_back(place);
    }
    std::sort(_checked.begin(), _checked.end());
}

bool CheckedSignatures::checked(size_t position) const
{
    return std::binary_search(_checked.begin(), _checked.end(), position);
}

}
