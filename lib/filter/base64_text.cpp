#include "filter/base64_text.h"
#include "filter/base64_decode.h"
#include "filter/string.h"
#include <stdexcept>

namespace Zorvane::Filter {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

bool alphabet(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
}

}

std::string base64_decoded(std::string_view text)
{
    std::string clean;
    clean.reserve(text.size());
    for (char c : text) {
        if (blank(c)) continue;
        if (!alphabet(c)) throw std::runtime_error("invalid base64 text");
        clean.push_back(c);
    }
    std::string bytes;
    bytes.reserve(clean.size() / 4 * 3 + 3);
    String sink(&bytes);
    {
        Base64Decode decode(&sink, false);
        decode.append(clean.data(), clean.size(), false);
    }
    return bytes;
}

}
