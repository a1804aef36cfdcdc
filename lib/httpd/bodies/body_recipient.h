#pragma once
#include <cstddef>
#include <cstdint>

namespace Zorvane::Httpd {

class Collector;
class Connection;
class Header;
class Variables;

/**
 *  Where the collectors of this folder hand what they collected, and how
 *  they refuse a body: the application's Handler, which the server calls
 *  on its loop thread. The connection is passed through untouched; each
 *  call may destroy it, as the Handler's own calls may. A Header is valid
 *  only during the call.
 */
class BodyRecipient
{
public:
    /** a GET whose body was dropped whole */
    virtual Collector *onFetch(Connection *connection, const Header &header) = 0;

    /** a URL-encoded form body, decoded */
    virtual Collector *onSubmit(Connection *connection, const Header &header, const Variables &variables) = 0;

    /** any other body, whole */
    virtual Collector *onSubmit(Connection *connection, const Header &header, const char *data, size_t size) = 0;

    /** the body is refused: a complete answer in the version given that closes the connection */
    virtual void refuseBody(Connection *connection, uint8_t major, uint8_t minor, int code, const char *message) = 0;

protected:
    ~BodyRecipient() = default;
};

}
