/*
 * Builds the management API paths for virtual host and queue listings and starts each through
 * Core::get with a Wrapper. The Wrapper turns the parsed JSON answer into a Vhosts or Queues
 * listing for the caller's handler. Vhost and column names are percent-encoded byte by byte, so a
 * "/" or "," inside a name is sent as %2F or %2C rather than as a separator.
 */
#include "rabbit/rest/client.h"

#include <memory>

#include "rabbit/rest/element.h"
#include "rabbit/rest/wrapper.h"

namespace Zorvane::Rabbit::Rest {

namespace {

constexpr const char *vhostsPath = "/api/vhosts";
constexpr const char *queuesPath = "/api/queues";
constexpr char upperHex[] = "0123456789ABCDEF";

// ASCII only, whatever the locale
bool unreserved(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

}

std::string Client::segment(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (char character : text) {
        // Unsigned so bytes above 0x7F index the table by their value: 0xC3 becomes "%C3", and "/"
        // (0x2F) becomes "%2F".
        auto c = static_cast<unsigned char>(character);
        if (unreserved(c)) {
            result += character;
            continue;
        }
        result += '%';
        result += upperHex[c >> 4];
        result += upperHex[c & 0x0F];
    }
    return result;
}

template <typename T> Browse::Operation *Client::listing(std::string path, Handler *handler)
{
    auto wrapper = std::make_unique<Wrapper<T>>(handler);
    Browse::Operation *operation = get(std::move(path), wrapper.get());
    // from here on the wrapper deletes itself once it has passed on the outcome
    wrapper.release();
    return operation;
}

Browse::Operation *Client::vhosts(Handler *handler) { return listing<Vhosts>(vhostsPath, handler); }

Browse::Operation *Client::queues(Handler *handler) { return listing<Queues>(queuesPath, handler); }

Browse::Operation *Client::queues(const char *vhost, Handler *handler)
{
    return listing<Queues>(std::string(queuesPath) + "/" + segment(vhost != nullptr ? vhost : ""), handler);
}

Browse::Operation *Client::queues(const char *vhost, std::initializer_list<std::string_view> columns, Handler *handler)
{
    std::string path = std::string(queuesPath) + "/" + segment(vhost != nullptr ? vhost : "") + "?columns=";
    // Empty before the first name: columns name and messages give "?columns=name,messages".
    const char *separator = "";
    for (std::string_view column : columns) {
        path.append(separator).append(segment(column));
        separator = ",";
    }
    return listing<Queues>(std::move(path), handler);
}

}
