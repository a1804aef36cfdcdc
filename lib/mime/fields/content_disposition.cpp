/*
 * Parses a Content-Disposition value into its token and the parameters after it; refusal() runs
 * the same token check without throwing, and both encode overloads hand the token and parameters
 * to the shared parameter writers.
 */
#include "mime/fields/content_disposition.h"

#include <cctype>
#include <stdexcept>

#include "mime/fields/wrapped.h"

namespace Zorvane::Mime {

namespace {

/** where the token stands in a text (offsets), or what is wrong with it */
struct SettingSpan
{
    size_t start = 0;
    size_t end = 0;
    const char *fault = nullptr;
};

SettingSpan settingSpan(const char *text, size_t length)
{
    SettingSpan span;
    while (span.start < length && std::isspace(static_cast<unsigned char>(text[span.start]))) ++span.start;
    // After the leading white space is skipped, an empty rest or an immediate semicolon means
    // there is no token.
    if (span.start == length || text[span.start] == ';') return {.fault = "no content-disposition value"};
    for (span.end = span.start; span.end < length && text[span.end] != ';'; ++span.end) {
        auto c = static_cast<unsigned char>(text[span.end]);
        // Every byte up to the semicolon or the end must be a letter, a digit or '-'.
        if (!std::isalnum(c) && c != '-') return {.fault = "invalid content-disposition"};
    }
    return span;
}

}

ContentDisposition::Setting::Setting(const char *text, size_t length) : _text(text)
{
    const SettingSpan span = settingSpan(text, length);
    if (span.fault != nullptr) throw std::runtime_error(span.fault);
    _text = text + span.start;
    _length = span.end - span.start;
    // For "attachment; filename=a" the start is 0, the end 10 and the size 11: the semicolon is
    // consumed, so the parameters begin at the space after it.
    _size = span.end < length ? span.end + 1 : span.end;
}

const char *ContentDisposition::refusal(const char *text, size_t length) { return settingSpan(text, length).fault; }

// _setting is declared before _params, so it is built first, and its size() tells where the
// parameters start.
ContentDisposition::ContentDisposition(const char *text, size_t length)
    : _setting(text, length), _params(text + _setting.size(), length - _setting.size(), true)
{}

size_t ContentDisposition::encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const
{
    return withParams(_setting.data(), _setting.length(), _params, capabilities, result, persistent);
}

size_t ContentDisposition::encode(const Capabilities &capabilities, Filter::LineLength *result, bool persistent) const
{
    return wrappedWithParams(_setting.data(), _setting.length(), _params, capabilities, result, persistent);
}

}
