/*
 * Turns any bytes into one log line. The text is first cut to the limit and marked, then URL
 * logins are masked, then control bytes are escaped as hex, and finally the size of the input
 * before cutting is appended.
 */
#include "browse/url/log_text.h"

#include "browse/url/masked_urls.h"
#include "browse/url/public_url.h"
#include "filter/url_encode.h"

namespace Zorvane::Browse {

namespace {

constexpr unsigned char firstPrintable = 0x20;
constexpr unsigned char deleteCharacter = 0x7F;
constexpr unsigned nibble = 4;
constexpr unsigned char lowNibble = 0x0F;

// marks the cut before masking: a URL cut short before its "@" is masked whole
constexpr std::string_view cutMark = "...";

}

LogText::LogText(std::string_view text, size_t limit)
{
    bool cut = text.size() > limit;
    std::string kept(text.substr(0, limit));
    // The mark goes on before masking, so MaskedUrls sees a cut quote and masks a URL whose "@"
    // was lost in the cut.
    if (cut) kept.append(cutMark);
    std::string masked = MaskedUrls(std::move(kept)).str();
    _text.reserve(masked.size());
    for (char byte : masked) {
        auto c = static_cast<unsigned char>(byte);
        if (c >= firstPrintable && c != deleteCharacter) {
            _text.push_back(byte);
            continue;
        }
        _text += "\\x";
        _text += Filter::hexDigits[c >> nibble];
        _text += Filter::hexDigits[c & lowNibble];
    }
    // The size is that of the input before cutting: a 5000-byte text with limit 1024 ends in "
    // (5000 bytes)".
    if (cut) _text += " (" + std::to_string(text.size()) + " bytes)";
}

LogText::LogText(const Url &url) : LogText(PublicUrl(url).str()) {}

}
