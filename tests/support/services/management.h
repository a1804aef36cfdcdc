#pragma once
#include <string>

namespace Support {

/**
 *  The test broker's management HTTP API, spoken over a plain blocking
 *  socket (one request per connection, Basic authentication). Its address
 *  is ZORVANE_TEST_MANAGEMENT ("http://guest:guest@127.0.0.1:15672") when
 *  set, else port 15672 of 127.0.0.1 with the login of the test broker's
 *  address (ZORVANE_TEST_BROKER), as scripts/broker runs it.
 */
class Management
{
public:
    struct Answer
    {
        /** the HTTP status; 0 when no answer came */
        int status = 0;
        std::string body;
    };

    /** throws std::runtime_error when no broker is named or the address is not an http:// URL with a login */
    Management();

    /** the address with its login, as a service takes it ("http://user:password@host:port") */
    const std::string &url() const { return _url; }
    /** the address without its login, as scripts/topology takes it ("http://host:port") */
    std::string address() const { return std::string("http://") + _host + ":" + std::to_string(_port); }
    const std::string &host() const { return _host; }
    int port() const { return _port; }
    const std::string &user() const { return _user; }
    const std::string &password() const { return _password; }

    /** one request; the body, when not empty, is sent as application/json */
    Answer request(const std::string &method, const std::string &path, const std::string &body = "") const;

    /** the number in a JSON answer's top-level member ("messages_unacknowledged":3), or -1 when it has none */
    static long long number(const std::string &json, const std::string &member);

private:
    std::string _url, _host, _user, _password, _authorization;
    int _port = 0;
};

}
