#include "mail/results/value_text.h"
#include "mime/fields/formatting.h"

namespace Zorvane::Mime {

bool authentication_token(const std::string &text)
{
    return !text.empty() && Formatting(text.data(), text.size()).param();
}

std::string authentication_text(const std::string &text)
{
    if (authentication_token(text)) return text;
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) c = ' ';
        else if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

size_t write_authentication_text(Filter::Result *result, const std::string &text, bool persistent)
{
    if (authentication_token(text)) return result->append(text.data(), text.size(), persistent);
    return result->append(authentication_text(text));
}

}
