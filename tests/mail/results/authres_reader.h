#pragma once
#include <sstream>
#include <string>
#include <vector>

#include "../python_reader.h"
#include "mime/fields/encodable.h"
#include "support/fixtures/command.h"

namespace MailTest {

// one result as python3-authres read it: method, result, reason, then
// "type.name=value" for each property
using PeerResult = std::vector<std::string>;

// python3-authres's reading of each value, or {"refused"} for a value it refused
inline std::vector<std::vector<PeerResult>> authres(const std::vector<std::string> &values)
{
    std::string line = std::string("/usr/bin/python3 ") + AUTHRES_PEER;
    // appended in two steps: g++ 12 warns falsely (-Wrestrict) on " " + text in release builds
    for (const auto &value : values) line.append(1, ' ').append(hex(value));
    std::istringstream output(Support::command(line));
    std::vector<std::vector<PeerResult>> answers(1);
    std::string row;
    while (std::getline(output, row)) {
        if (row == "end") {
            answers.emplace_back();
            continue;
        }
        if (row == "refused") {
            answers.back().push_back({"refused"});
            answers.emplace_back();
            continue;
        }
        std::istringstream fields(row);
        PeerResult result;
        std::string field;
        while (fields >> field) result.push_back(unhex(field));
        answers.back().push_back(result);
    }
    answers.pop_back();
    return answers;
}

}
