/*
 * Reads one DKIM tag from the start of a text. DkimTagName takes the name and, when strict,
 * rejects names a signature does not carry; DkimTagValue then picks a reader by that name. Each
 * reader copies what it accepted into the caller's string and keeps the count of characters taken
 * in _consumed. Strict reading of a single letter or "bh" uses a rule of its own, built on the
 * readers of words.h and the address parsers. Any other name, and every name when not strict,
 * takes the run of printable characters and white space up to a ";". Failures throw
 * std::runtime_error, but an absent number and an identity that is neither an address nor digits
 * are accepted with nothing consumed.
 */
#include "mail/dkim/tag.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string_view>

#include "mail/address/domain_part.h"
#include "mail/address/local_part.h"
#include "mail/dkim/chars.h"
#include "mail/dkim/words.h"

namespace Zorvane::Mime {

using namespace DkimChars;

namespace {

// the one-letter names a signature may carry, and its two longer ones
constexpr std::string_view singleNames = "vabcdhilqstxzknpst";
// Single letters are looked up with find and longer names compared whole; "cv" is known here, yet
// its value still takes the generic rule.
constexpr std::array<std::string_view, 2> longNames{"bh", "cv"};

// digit-count limits of the numeric tags
constexpr size_t lengthDigits = 76;
// Digit counts are checked before any value is computed, so a 13-digit t= throws "too long" even
// when leading zeros make it small.
constexpr size_t timeDigits = 12;

size_t digitRun(const char *text, size_t length)
{
    size_t end = 0;
    while (end < length && digit(text[end])) ++end;
    return end;
}

}

DkimTagName::DkimTagName(const char *text, size_t length, std::string &output, bool strict)
{
    const size_t end = measure(text, length);
    // With no leading letter the name is absent, not wrong: nothing throws, consumed stays 0 and
    // the output keeps its old content.
    if (end == 0) return;
    std::string name(text, end);
    // The throw comes before the output is written, so a rejected name leaves the caller's string
    // as it was.
    if (strict && !known(name)) throw std::runtime_error("invalid name: " + name);
    output = std::move(name);
    _consumed = end;
}

size_t DkimTagName::measure(const char *text, size_t length)
{
    if (length == 0 || !alpha(text[0])) return 0;
    size_t end = 1;
    while (end < length && (alnum(text[end]) || text[end] == '_')) ++end;
    return end;
}

bool DkimTagName::known(std::string_view name)
{
    // An empty name falls to the longNames search and is unknown.
    return name.size() == 1 ? singleNames.find(name[0]) != std::string_view::npos
                            : std::find(longNames.begin(), longNames.end(), name) != longNames.end();
}

DkimTagValue::DkimTagValue(const char *text, size_t length, const std::string &name, std::string &output, bool strict)
{
    // Only single letters and "bh" have rules, so "cv" and unknown names keep their text as
    // written even when strict.
    bool known = name.size() == 1 || name == "bh";
    if (!strict || !known) {
        generic(text, length, output);
        return;
    }
    if (name == "bh") {
        _consumed = DkimBase64String(text, length, output).consumed();
        return;
    }
    // Known letters without a case below (h, z, k, n, p) reach default and are taken as written.
    switch (name[0]) {
    case 'v': version(text, length, output); break;
    case 'a': algorithm(text, length, output); break;
    case 'b': _consumed = DkimBase64String(text, length, output).consumed(); break;
    case 'c': canonicalization(text, length, output); break;
    case 'd': domain(text, length, output); break;
    case 'i': identity(text, length, output); break;
    case 'l':
        number(text, length, output, lengthDigits, "length count is too long", "length count is too large");
        break;
    case 'q': methods(text, length, output); break;
    case 's': selector(text, length, output); break;
    case 't': number(text, length, output, timeDigits, "timestamp is too long", "timestamp is too large"); break;
    case 'x': number(text, length, output, timeDigits, "expiration is too long", "expiration is too large"); break;
    default: generic(text, length, output); break;
    }
}

size_t DkimTagValue::skip(const char *text, size_t length)
{
    size_t end = 0;
    while (end < length) {
        char c = text[end];
        // Takes 0x21-0x3A and 0x3C-0x7E, every printable byte but ";" (0x3B), plus what space()
        // accepts; a control or 8-bit byte ends the run just as ";" does.
        if (!((c >= 0x21 && c <= 0x3A) || (c >= 0x3C && c <= 0x7E) || space(c))) break;
        ++end;
    }
    return end;
}

void DkimTagValue::generic(const char *text, size_t length, std::string &output)
{
    const size_t end = skip(text, length);
    output.assign(text, end);
    _consumed = end;
}

void DkimTagValue::number(const char *text, size_t length, std::string &output, size_t digits, const char *tooLong,
                          const char *tooLarge)
{
    size_t end = digitRun(text, length);
    // An absent number reads as "0" but consumes nothing, so "l=;" yields "0" and the ";" is left
    // for the caller.
    if (end == 0) {
        output.assign(1, '0');
        return;
    }
    if (end > digits) throw std::runtime_error(tooLong);
    // times after 2038 and long bodies are valid: read as 64 bits, never as int
    uint64_t value = 0;
    if (!decimal(text, end, value)) throw std::runtime_error(tooLarge);
    // Written back in decimal, which drops leading zeros: "00042" gives "42" with 5 consumed.
    output = std::to_string(value);
    _consumed = end;
}

void DkimTagValue::version(const char *text, size_t length, std::string &output)
{
    size_t end = digitRun(text, length);
    // Unlike the other numbers, an empty version is an error.
    if (end == 0) throw std::runtime_error("version can not be empty");
    uint64_t value = 0;
    if (!decimal(text, end, value)) throw std::runtime_error("version is too large");
    output = std::to_string(value);
    _consumed = end;
}

void DkimTagValue::algorithm(const char *text, size_t length, std::string &output)
{
    // Each half is either the expected word, compared over at most its own length, or any letter
    // followed by letters and digits.
    auto part = [&](size_t start, std::string_view fixed) {
        if (std::string_view(text + start, std::min(length - start, fixed.size())) == fixed)
            return start + fixed.size();
        if (start >= length || !alpha(text[start])) throw std::runtime_error("invalid algorithm");
        size_t end = start + 1;
        while (end < length && alnum(text[end])) ++end;
        return end;
    };
    // For "ed25519-sha256", "ed2" is not "rsa", so the first half runs to 7, where a "-" stands;
    // "sha256" matches at 8, and 14 bytes are kept as written.
    size_t end = part(0, "rsa");
    if (end >= length || text[end] != '-') throw missing("-");
    end = part(end + 1, "sha256");
    output.assign(text, end);
    _consumed = end;
}

void DkimTagValue::canonicalization(const char *text, size_t length, std::string &output)
{
    std::string word;
    // Only the count matters, since the output is copied from the text: "relaxed/simple" gives
    // itself with 14 consumed, and a "/" with no word after it throws from the second reader.
    size_t end = DkimHypenatedWord(text, length, word).consumed();
    if (end < length && text[end] == '/')
        end += 1 + DkimHypenatedWord(text + end + 1, length - end - 1, word).consumed();
    output.assign(text, end);
    _consumed = end;
}

void DkimTagValue::domain(const char *text, size_t length, std::string &output)
{
    AuthenticationDomainPart domain(text, length);
    output.assign(text, domain.consumed());
    _consumed = domain.consumed();
}

void DkimTagValue::identity(const char *text, size_t length, std::string &output)
{
    // an identity of the domain alone ("@example.com") has no local part to read
    size_t local = 0;
    if (length > 0 && text[0] != '@') {
        try {
            // A text that is not a local part is not an error here; it is retried as a domain
            // after "@" or as a number.
            local = LocalPart(text, length).consumed();
        } catch (const std::runtime_error &) {
            local = 0;
        }
    }
    // "@example.com" arrives with local at 0 and is kept whole; a domain that fails is retried as
    // a number.
    if (local < length && text[local] == '@') {
        try {
            size_t end = local + 1 + AuthenticationDomainPart(text + local + 1, length - local - 1).consumed();
            output.assign(text, end);
            _consumed = end;
            return;
        } catch (const std::runtime_error &) {
            // not a domain: read as a number below
        }
    }
    // the instance number of the ARC headers is written i= as well
    size_t end = digitRun(text, length);
    // The digit run may be empty, which leaves nothing consumed and raises no error.
    output.assign(text, end);
    _consumed = end;
}

void DkimTagValue::methods(const char *text, size_t length, std::string &output)
{
    // Cleared because the callback only appends; each method is rebuilt by DkimTagMethod and
    // rejoined with ":", so quoted-printable options come out decoded.
    output.clear();
    _consumed = readList(text, length, 0, ':', [&output](const char *item, size_t left) {
        std::string method;
        size_t consumed = DkimTagMethod(item, left, method).consumed();
        if (!output.empty()) output += ':';
        output += method;
        return consumed;
    });
}

void DkimTagValue::selector(const char *text, size_t length, std::string &output)
{
    if (length == 0 || !(alnum(text[0]) || text[0] == '-')) throw std::runtime_error("invalid selector");
    size_t end = 1;
    while (end < length && (alnum(text[end]) || text[end] == '-' || text[end] == '.')) ++end;
    // A selector may not end in "." ("s1." throws, "a.b" is kept); end is at least 1, so text[end
    // - 1] is in range.
    if (text[end - 1] == '.') throw std::runtime_error("invalid selector");
    output.assign(text, end);
    _consumed = end;
}

}
