#pragma once
#include <cctype>
#include <cstdio>
#include <string>

namespace Testing {

// "01 00 0A": two upper-case digits per byte, separated by single spaces.
inline std::string hex(const char *data, size_t size)
{
    std::string out;
    char digits[4];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(data[i]));
        if (!out.empty()) out += ' ';
        out += digits;
    }
    return out;
}

inline std::string hex(const std::string &bytes)
{
    return hex(bytes.data(), bytes.size());
}

// The bytes of a hex text; spaces may stand anywhere between digit pairs.
inline std::string unhex(const std::string &text)
{
    std::string out, pair;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        pair += c;
        if (pair.size() < 2) continue;
        out += static_cast<char>(std::stoi(pair, nullptr, 16));
        pair.clear();
    }
    return out;
}

}
