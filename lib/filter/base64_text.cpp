/*
 * Decodes base64 text by first dropping white space and throwing on any other character outside
 * the alphabet and "=". What remains is decoded group by group here when it is whole padded
 * groups, and otherwise by the Base64Decode filter writing into a String sink. Encoding packs
 * three bytes into 24 bits and emits four digits, padding a last group of one or two bytes.
 */
#include "filter/base64_text.h"

#include <array>
#include <cstdint>
#include <stdexcept>

#include "filter/base64_decode.h"
#include "filter/string.h"

namespace Zorvane::Filter {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

bool alphabet(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
}

constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// the value of each character of the alphabet; 64 for any other
constexpr std::array<unsigned char, 256> values = [] {
    std::array<unsigned char, 256> table{};
    table.fill(64);
    // Indexed by the unsigned byte, so characters above 127 land on their own entries and keep 64.
    for (unsigned char i = 0; i < 64; ++i) table[static_cast<unsigned char>(digits[i])] = i;
    return table;
}();

// whole groups of four with "=" only as the padding of the last one: the
// form every decoder reads alike, decoded here without a filter
size_t padding(const std::string &clean) { return clean.back() != '=' ? 0 : clean[clean.size() - 2] == '=' ? 2 : 1; }

bool plain(const std::string &clean)
{
    if (clean.empty() || clean.size() % 4 != 0) return false;
    const size_t first = clean.find('=');
    // The first "=" must open the padding: "QQ==" has padding 2 and its first "=" at 4 - 2, so it
    // passes; "Q=Q=" has padding 1 but its first "=" at 1, not 3, so Base64Decode gets it.
    return first == (padding(clean) == 0 ? std::string::npos : clean.size() - padding(clean));
}

// a text that plain() accepts
std::string decodedGroups(const std::string &clean)
{
    std::string bytes(clean.size() / 4 * 3, '\0');
    char *out = bytes.data();
    for (size_t i = 0; i < clean.size(); i += 4) {
        uint32_t group = 0;
        for (size_t j = 0; j < 4; ++j) {
            const unsigned char c = static_cast<unsigned char>(clean[i + j]);
            // Padding adds six zero bits, keeping the group at 24 bits: "QQ==" gives 16 << 18, the
            // bytes 0x41, 0, 0, and the two pops leave "A".
            group = group << 6 | (c == '=' ? 0 : values[c]);
        }
        *out++ = char(group >> 16);
        *out++ = char(group >> 8 & 0xff);
        *out++ = char(group & 0xff);
    }
    // the bytes the padding stands for (never more than two) were never sent
    for (size_t pad = padding(clean); pad > 0; --pad) bytes.pop_back();
    return bytes;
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
    // Anything else, including empty text, goes through the filter.
    if (plain(clean)) return decodedGroups(clean);
    std::string bytes;
    bytes.reserve(clean.size() / 4 * 3 + 3);
    String sink(&bytes);
    {
        Base64Decode decode(&sink, false);
        decode.append(clean.data(), clean.size(), false);
        decode.finish();
    }
    return bytes;
}

std::string base64_encoded(std::string_view bytes)
{
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    auto byte = [&bytes](size_t at) { return uint32_t(static_cast<unsigned char>(bytes[at])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        for (int shift = 18; shift >= 0; shift -= 6) text.push_back(digits[group >> shift & 63]);
    }
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        // A last byte alone gives two digits and "==": "A" is 0x410000, whose top two sextets are
        // 16 and 16, giving "QQ==".
        const uint32_t group = byte(i) << 16 | (rest > 1 ? byte(i + 1) << 8 : 0);
        text.push_back(digits[group >> 18 & 63]);
        text.push_back(digits[group >> 12 & 63]);
        text.push_back(rest > 1 ? digits[group >> 6 & 63] : '=');
        text.push_back('=');
    }
    return text;
}

}
