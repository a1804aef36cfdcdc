#pragma once
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#include <sys/socket.h>

// One request and its answer over a blocking socket, for the clients of the static file benchmarks.
namespace Bench {

inline void sendAll(int fd, const std::string &data)
{
    for (size_t sent = 0; sent < data.size();) {
        ssize_t result = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (result <= 0) return;
        sent += size_t(result);
    }
}

/** one answer read whole: its status (0 when it failed) and whether the connection stays */
struct Answer
{
    int status = 0;
    bool kept = false;
};

inline Answer readAnswer(int fd)
{
    std::string data;
    char piece[8192];
    size_t end;
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
        ssize_t got = recv(fd, piece, sizeof(piece), 0);
        if (got <= 0) return {};
        data.append(piece, size_t(got));
    }
    Answer answer;
    answer.status = data.size() > 12 ? atoi(data.c_str() + 9) : 0;
    std::string head = data.substr(0, end);
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return char(tolower(c)); });
    const size_t length = head.find("\r\ncontent-length: ");
    const size_t body = length == std::string::npos ? 0 : size_t(atol(head.c_str() + length + 18));
    for (size_t have = data.size() - end - 4; have < body;) {
        ssize_t got = recv(fd, piece, std::min(sizeof(piece), body - have), 0);
        if (got <= 0) return {};
        have += size_t(got);
    }
    answer.kept = answer.status == 200 && head.find("\r\nconnection: close") == std::string::npos;
    return answer;
}

}
