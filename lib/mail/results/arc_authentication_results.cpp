/*
 * Parses and writes ARC-Authentication-Results values: a leading "i=N;" instance prefix, then the
 * rest handed to AuthenticationResults. The constructor throws on a malformed prefix, while read()
 * checks the same prefix without throwing and also refuses a broken comment. encode() writes the
 * prefix back from the number before the results, and the LineLength overload wraps that through a
 * WordWrap.
 */
#include "mail/results/arc_authentication_results.h"

#include <stdexcept>

#include "mail/results/instance_number.h"
#include "mail/results/readers.h"
#include "mime/fields/wrapped.h"

namespace Zorvane::Mime {

namespace {

// Returns an absolute offset: at, moved past the white space and comments found there.
size_t space(const char *text, size_t length, size_t at) { return at + authentication_space(text + at, length - at); }

void require(const char *text, size_t length, size_t at, char c)
{
    if (at >= length || text[at] != c) throw std::runtime_error(std::string("missing ") + c);
}

}

ArcAuthenticationInstance::ArcAuthenticationInstance(const char *text, size_t length)
{
    std::string word;
    size_t at = space(text, length, 0);
    at += AuthenticationKeyword(word, text + at, length - at).consumed();
    if (word != "i") throw std::runtime_error("Arc-Authentication-Results header does not start with i");
    at = space(text, length, at);
    require(text, length, at, '=');
    at = space(text, length, at + 1);
    at += AuthenticationKeyword(word, text + at, length - at).consumed();
    _instance = instanceNumber(word);
    at = space(text, length, at);
    require(text, length, at, ';');
    // The count runs through the semicolon, so the results parse starts just after it.
    _consumed = at + 1;
}

bool ArcAuthenticationInstance::read(const char *text, size_t length, int &instance)
{
    // CFWS, a broken comment refusing the prefix
    const char *fault = nullptr;
    auto space = [&](size_t at) { return at + authentication_space(text + at, length - at, fault); };
    auto keyword = [&](size_t at) {
        size_t end = at;
        while (end < length && AuthenticationKeyword::character(static_cast<unsigned char>(text[end]))) ++end;
        // An empty keyword, or one ending in '-', returns at, which the callers treat as no
        // keyword.
        return end == at || text[end - 1] == '-' ? at : end;
    };
    size_t at = space(0);
    size_t end = keyword(at);
    // The name must be the single lowercase byte 'i'; a longer keyword such as "ix" gives end
    // beyond at + 1 and is refused.
    if (end != at + 1 || text[at] != 'i') return false;
    at = space(end);
    if (at >= length || text[at] != '=') return false;
    at = space(at + 1);
    end = keyword(at);
    if (end == at || !instanceNumber(std::string(text + at, end - at), instance)) return false;
    at = space(end);
    // fault is set by authentication_space on a broken comment anywhere in the prefix, which
    // refuses it even when the semicolon follows.
    return fault == nullptr && at < length && text[at] == ';';
}

// strict is passed unchanged to the results parse, which sees only the text after the prefix.
ArcAuthenticationResults::ArcAuthenticationResults(const char *text, size_t length, bool strict)
    : ArcAuthenticationInstance(text, length),
      AuthenticationResults(text + ArcAuthenticationInstance::consumed(),
                            length - ArcAuthenticationInstance::consumed(), strict)
{}

size_t ArcAuthenticationResults::encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const
{
    // The prefix is rebuilt from the number, so spacing or comments around "i=" in the text read
    // are not written back.
    size_t count = result->append("i=", 2, true);
    count += result->append(std::to_string(instance()));
    count += result->append(";", 1, true);
    return count + AuthenticationResults::encode(capabilities, result, persistent);
}

size_t ArcAuthenticationResults::encode(const Capabilities &capabilities, Filter::WordWrap *result,
                                        bool persistent) const
{
    // Forwards to the Result overload, so any line breaking comes from the WordWrap the caller
    // gave.
    return encode(capabilities, static_cast<Filter::Result *>(result), persistent);
}

size_t ArcAuthenticationResults::encode(const Capabilities &capabilities, Filter::LineLength *result,
                                        bool persistent) const
{
    // wrapped() calls back with a WordWrap over the LineLength, which the WordWrap overload then
    // fills.
    return wrapped(capabilities, result,
                   [&](Filter::WordWrap *wrap) { return encode(capabilities, wrap, persistent); });
}

}
