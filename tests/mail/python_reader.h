/*
 * Helpers that run the Python reader script named by MAIL_PYTHON_READER through Support::command
 * and parse its answers. Each input text goes on the command line hex-encoded. Each output line is
 * one answer of whitespace-separated hex fields, decoded by unhex, where "-" stands for an empty
 * field.
 */
#pragma once
#include <sstream>
#include <string>
#include <vector>

#include "support/fixtures/command.h"

namespace MailTest {

// Two lowercase digits per byte, high nibble first. Bytes are taken as unsigned, so one above 127
// gives its true two digits.
inline std::string hex(const std::string &text)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

inline std::string unhex(const std::string &text)
{
    if (text == "-") return "";
    std::string out;
    // Pairs are read only while two characters remain, so an odd trailing digit is ignored.
    for (size_t i = 0; i + 1 < text.size(); i += 2) out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

// the answers of Python's standard library, one list of fields per text
inline std::vector<std::vector<std::string>> python(const std::string &mode, const std::vector<std::string> &texts)
{
    std::string line = std::string("python3 ") + MAIL_PYTHON_READER + " " + mode;
    // appended in two steps: g++ 12 warns falsely (-Wrestrict) on " " + text in release builds
    for (const auto &text : texts) line.append(1, ' ').append(hex(text));
    std::istringstream output(Support::command(line));
    std::vector<std::vector<std::string>> answers;
    std::string row;
    while (std::getline(output, row)) {
        std::istringstream fields(row);
        std::vector<std::string> answer;
        std::string field;
        while (fields >> field) answer.push_back(unhex(field));
        answers.push_back(answer);
    }
    return answers;
}

}
