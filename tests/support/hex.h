/*
 * Header-only hex helpers: fromHex turns spaced hex text into bytes, two digits at a time, and
 * toHex writes bytes as upper-case pairs separated by single spaces.
 */
#pragma once
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace Support {

/** the bytes of a hex string such as "01 00 0A"; spaces are ignored */
inline std::string fromHex(const std::string &text)
{
    std::string bytes, digits;
    for (char c : text)
    {
        if (isspace(static_cast<unsigned char>(c))) continue;
        /* Non-digits are refused here, so stoi below only ever sees two valid hex digits. */
        if (!isxdigit(static_cast<unsigned char>(c))) throw std::invalid_argument("not a hex digit");
        digits += c;
        if (digits.size() == 2)
        {
            /* Two digits in base 16 give a value from 0 to 255, for example "0A" → 10. */
            bytes += static_cast<char>(std::stoi(digits, nullptr, 16));
            digits.clear();
        }
    }
    if (!digits.empty()) throw std::invalid_argument("odd number of hex digits");
    return bytes;
}

/** upper-case hex bytes separated by single spaces */
inline std::string toHex(const void *data, size_t size)
{
    std::string text;
    const auto *bytes = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < size; ++i)
    {
        char byte[4];
        /* byte[4] holds " XX" plus the terminating null. Only the first byte is written without a
           leading space, so {1, 255} gives "01 FF". */
        snprintf(byte, sizeof byte, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += byte;
    }
    return text;
}

inline std::string toHex(const std::string &bytes)
{
    return toHex(bytes.data(), bytes.size());
}

}
