#pragma once
#include <string>
#include <vector>

// The server connection needs sockets and is not in this module yet; its
// answer operations are stood in for by connection_stand_in.cpp, which
// records each answer here. Drop the stand-in from the build once the
// connection's own definitions exist.
namespace HttpdTest {

struct Answer
{
    int major;
    int minor;
    int code;
    std::string message;

    bool operator==(const Answer &) const = default;
};

// the answers given so far, oldest first
std::vector<Answer> &answers();

}
