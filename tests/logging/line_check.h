#pragma once
#include <cctype>
#include <optional>
#include <string>

// the text of a written log line (without newline) when the line has the
// tag, "[", a time "YYYY-MM-DD HH:MM:SS" and "] " in front of it
inline std::optional<std::string> lineText(const std::string &line)
{
    constexpr size_t tag = 11;
    constexpr size_t prefix = 33;
    if (line.size() < prefix) return std::nullopt;
    std::string head = line.substr(0, tag);
    if (head != "[Info]     " && head != "[Warning]  " && head != "[Critical] ") return std::nullopt;
    const std::string shape = "[dddd-dd-dd dd:dd:dd] ";
    for (size_t i = 0; i < shape.size(); ++i) {
        char c = line[tag + i];
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(c)) : c != shape[i]) return std::nullopt;
    }
    return line.substr(prefix);
}
