/*
 * Decides whether an authentication-field text may stand as it is or must be quoted; the writer
 * appends the caller's own bytes only when unquoted, so only then does the persistent promise
 * apply.
 */
#include "mail/results/value_text.h"

#include "mime/fields/formatting.h"

namespace Zorvane::Mime {

bool authentication_token(const std::string &text, AuthenticationTextKind kind)
{
    if (text.empty()) return false;
    Formatting formatting(text.data(), text.size());
    if (!formatting.param()) return false;
    switch (kind) {
    // Even a parameter token is quoted when it ends in a dot, so d.example. comes out between
    // double quotes.
    case AuthenticationTextKind::value: return text.back() != '.';
    case AuthenticationTextKind::localPart: return formatting.dottedatom();
    default: return true;
    }
}

std::string authentication_text(const std::string &text, AuthenticationTextKind kind)
{
    if (authentication_token(text, kind)) return text;
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        // Controls turn into spaces, and a backslash or double quote gets a backslash before it,
        // so a"b becomes "a\"b".
        if (byte < 0x20 || byte == 0x7F) c = ' ';
        else if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

size_t write_authentication_text(Filter::Result *result, const std::string &text, bool persistent,
                                 AuthenticationTextKind kind)
{
    if (authentication_token(text, kind)) return result->append(text.data(), text.size(), persistent);
    return result->append(authentication_text(text, kind));
}

}
