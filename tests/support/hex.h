#pragma once
#include <cctype>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace Support {

/** "01 0a CE" -> the three bytes; spaces are ignored */
inline std::string bytes(const std::string &hex)
{
    std::string result, digits;
    for (char c : hex)
        if (!isspace(static_cast<unsigned char>(c))) digits.push_back(c);
    if (digits.size() % 2) throw std::invalid_argument("odd number of hex digits");
    for (size_t i = 0; i < digits.size(); i += 2) result.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return result;
}

/** the bytes as upper-case hex pairs separated by spaces */
inline std::string hex(const void *data, size_t size)
{
    std::string result;
    char pair[8];
    for (size_t i = 0; i < size; ++i)
    {
        snprintf(pair, sizeof(pair), i ? " %02X" : "%02X", static_cast<const unsigned char *>(data)[i]);
        result += pair;
    }
    return result;
}

inline std::string hex(const std::string &bytes)
{
    return hex(bytes.data(), bytes.size());
}

}
