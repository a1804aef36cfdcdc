/*
 * Parses the compiled-in Public Suffix List into two ordered rule sets and answers, for a host
 * name, the governing rule, its public suffix and its organizational domain. The constructor
 * splits lines at newlines and NULs, drops comment lines and files rules holding '*' as wildcards.
 * match() walks the name's label suffixes, suffix() turns the rule into text, and organization()
 * adds one label in front of it.
 */
#include "resolver/names/public_suffixes.h"

#include <cstring>

#include <fnmatch.h>
#include <strings.h>

#include "resolver/names/splitted_domain.h"

namespace Zorvane::Dns {

PublicSuffixes::Suffix::Suffix(const char *text, size_t size, bool exception)
    : _exception(exception), _text(text), _size(size), _labels(1)
{
    for (size_t i = 0; i < size; ++i)
        if (text[i] == '.') ++_labels;
}

bool PublicSuffixes::Order::operator()(const Suffix &a, const Suffix &b) const
{
    if (a.size() != b.size()) return a.size() < b.size();
    return strncasecmp(a.text(), b.text(), a.size()) < 0;
}

PublicSuffixes::PublicSuffixes(const char *list, size_t size)
{
    const char *start = list;
    size_t counted = 0;
    bool comment = false, wildcard = false;
    // Running to i == size flushes the last line even when no terminator ends it.
    for (size_t i = 0; i <= size; ++i) {
        char c = i < size ? list[i] : '\0';
        if (c == '\0' || c == '\n') {
            if (!comment && counted > 0) add(start, counted, wildcard);
            start = list + i + 1;
            counted = 0;
            comment = wildcard = false;
        } else if (c == '/') {
            // slashes never count; one before the rule makes the line a comment
            if (counted == 0) comment = true;
        } else {
            if (c == '*') wildcard = true;
            ++counted;
        }
    }
}

void PublicSuffixes::add(const char *start, size_t size, bool wildcard)
{
    bool exception = *start == '!';
    // An exception "!a.b" keeps the text "a.b"; a lone "!" leaves nothing and is dropped.
    if (exception) ++start, --size;
    if (size == 0) return;
    if (wildcard) _wildcards.emplace(start, size, exception);
    else _suffixes.emplace(start, size, exception);
}

const PublicSuffixes *PublicSuffixes::instance()
{
    // A function-local static, so it is built once even when several threads ask first.
    static const PublicSuffixes suffixes(publicSuffixList, publicSuffixListSize);
    return &suffixes;
}

const PublicSuffixes::Suffix *PublicSuffixes::match(const char *name) const
{
    SplittedDomain labels(name);
    const Suffix *result = nullptr;
    for (const char *candidate : labels.labels()) {
        // Order compares length first, then bytes case-insensitively, so only a rule of the
        // candidate's exact length can match.
        auto found = _suffixes.find(Suffix(candidate, strlen(candidate)));
        if (found != _suffixes.end()) {
            // an exception rule overrides whatever matched a longer candidate
            if (found->exception()) return &*found;
            if (result == nullptr) result = &*found;
            continue;
        }
        // Wildcards are tried only while no rule has matched, so a match on a longer candidate
        // wins over them.
        if (result != nullptr) continue;
        for (const Wildcard &rule : _wildcards) {
            if (fnmatch(rule.text(), candidate, FNM_NOESCAPE | FNM_PERIOD | FNM_CASEFOLD) != 0) continue;
            result = &rule;
            break;
        }
    }
    return result;
}

const char *PublicSuffixes::suffix(const char *name) const
{
    const Suffix *rule = match(name);
    if (rule == nullptr) return nullptr;
    if (dynamic_cast<const Wildcard *>(rule) == nullptr) {
        if (!rule->exception()) return rule->text();
        // the exception names a domain below a public suffix: its parent is the suffix
        const char *dot = static_cast<const char *>(memchr(rule->text(), '.', rule->size()));
        return dot ? dot + 1 : nullptr;
    }
    // The rule's text after '*' is found in the name, and the last label starting at or before it
    // is what the '*' covered: "a.b.ck" under "*.ck" gives "b.ck".
    const char *occurrence = strcasestr(name, rule->text() + 1);
    if (occurrence == nullptr) return nullptr;
    SplittedDomain labels(name);
    const char *result = nullptr;
    for (const char *label : labels.labels()) {
        if (label > occurrence) break;
        result = label;
    }
    // an occurrence inside the last label leaves nothing for the '*'
    if (result == labels.labels().back()) return nullptr;
    return result;
}

const char *PublicSuffixes::organization(const char *name) const
{
    const char *found = suffix(name);
    if (found == nullptr) return nullptr;
    if (found[0] == '*' && found[1] == '.' && strchr(found + 2, '*') == nullptr) found += 2;
    // The suffix may point into the list rather than the name, so it is located by length: for
    // "mail.example.co.uk" and "co.uk", start is name + 13 and the label before it,
    // "example.co.uk", is returned.
    size_t length = strlen(name), suffixLength = strlen(found);
    if (suffixLength >= length) return nullptr;
    const char *start = name + (length - suffixLength);
    SplittedDomain labels(name);
    for (size_t i = 0; i + 1 < labels.size(); ++i)
        if (labels[i + 1] == start) return labels[i];
    return nullptr;
}

}
