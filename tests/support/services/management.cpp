#include "support/services/management.h"

#include <cstdlib>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "amqp/transport/address.h"
#include "openssl/base64.h"
#include "support/services/broker.h"

namespace Support {

namespace {

constexpr int defaultPort = 15672;
constexpr const char *scheme = "http://";
constexpr size_t readSize = 16384;
// an answer the broker does not finish within this time counts as none
constexpr time_t answerSeconds = 30;

}

Management::Management()
{
    const char *given = std::getenv("ZORVANE_TEST_MANAGEMENT");
    if (given && *given) {
        _url = given;
    } else {
        AMQP::Address broker(brokerAddress());
        _url = std::string(scheme) + broker.login().user() + ":" + broker.login().password() +
               "@127.0.0.1:" + std::to_string(defaultPort);
    }
    std::string rest = _url.rfind(scheme, 0) == 0 ? _url.substr(std::string(scheme).size()) : "";
    size_t at = rest.rfind('@');
    if (at == std::string::npos) throw std::runtime_error("management address without http:// and login: " + _url);
    std::string login = rest.substr(0, at), place = rest.substr(at + 1);
    if (!place.empty() && place.back() == '/') place.pop_back();
    size_t colon = place.rfind(':');
    _host = colon == std::string::npos ? place : place.substr(0, colon);
    _port = colon == std::string::npos ? 80 : std::atoi(place.c_str() + colon + 1);
    size_t separator = login.find(':');
    _user = login.substr(0, separator);
    _password = separator == std::string::npos ? "" : login.substr(separator + 1);
    _authorization = Zorvane::OpenSSL::Base64::encode(login.data(), login.size(), false);
}

Management::Answer Management::request(const std::string &method, const std::string &path,
                                       const std::string &body) const
{
    Answer answer;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(_port));
    if (inet_pton(AF_INET, _host == "localhost" ? "127.0.0.1" : _host.c_str(), &address.sin_addr) != 1)
        throw std::runtime_error("management host is not an IPv4 address: " + _host);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval limit{answerSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        if (fd >= 0) ::close(fd);
        return answer;
    }
    std::string text = method + " " + path + " HTTP/1.1\r\nHost: " + _host + "\r\nAuthorization: Basic " +
                       _authorization + "\r\nConnection: close\r\n";
    if (!body.empty()) text += "Content-Type: application/json\r\n";
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    size_t sent = 0;
    while (sent < text.size()) {
        ssize_t result = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (result <= 0) break;
        sent += size_t(result);
    }
    std::string received;
    char block[readSize];
    ssize_t got;
    while ((got = ::recv(fd, block, sizeof block, 0)) > 0) received.append(block, size_t(got));
    ::close(fd);
    size_t end = received.find("\r\n\r\n");
    if (received.rfind("HTTP/1.", 0) != 0 || end == std::string::npos) return answer;
    answer.status = std::atoi(received.c_str() + received.find(' ') + 1);
    // the broker answers with a length or in chunks; the tests read small bodies, so chunks are joined here
    std::string rest = received.substr(end + 4);
    std::string head = received.substr(0, end);
    if (head.find("transfer-encoding: chunked") == std::string::npos &&
        head.find("Transfer-Encoding: chunked") == std::string::npos) {
        answer.body = rest;
        return answer;
    }
    size_t position = 0;
    while (position < rest.size()) {
        size_t line = rest.find("\r\n", position);
        if (line == std::string::npos) break;
        size_t size = std::strtoul(rest.c_str() + position, nullptr, 16);
        if (size == 0) break;
        answer.body += rest.substr(line + 2, size);
        position = line + 2 + size + 2;
    }
    return answer;
}

long long Management::number(const std::string &json, const std::string &member)
{
    std::string key = "\"" + member + "\":";
    size_t at = json.find(key);
    if (at == std::string::npos) return -1;
    const char *start = json.c_str() + at + key.size();
    char *end;
    long long value = std::strtoll(start, &end, 10);
    return end == start ? -1 : value;
}

}
