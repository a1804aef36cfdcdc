#include "rabbit/rest/client.h"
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

Browse::Operation *Client::vhosts(Handler *handler) { return get(vhostsPath, new Wrapper<Vhosts>(handler)); }

Browse::Operation *Client::queues(Handler *handler) { return get(queuesPath, new Wrapper<Queues>(handler)); }

Browse::Operation *Client::queues(const char *vhost, Handler *handler)
{
    std::string path = std::string(queuesPath) + "/" + segment(vhost != nullptr ? vhost : "");
    return get(std::move(path), new Wrapper<Queues>(handler));
}

}
