#include "dns/socket.h"
#include "dns/message.h"
#include <optional>
#include <stdexcept>

namespace DNS {

void Socket::add(const sockaddr *sender, std::string &&bytes)
{
    if ((sender->sa_family == AF_INET || sender->sa_family == AF_INET6) && _messages.size() < queueLimit)
        _messages.emplace_back(Ip(sender), std::move(bytes));
    _handler->onActive(this);
}

void Socket::add(const Ip &sender, std::string &&bytes)
{
    if (_messages.size() < queueLimit) _messages.emplace_back(sender, std::move(bytes));
    _handler->onActive(this);
}

size_t Socket::process(size_t max)
{
    Watcher watcher(this);
    size_t ended = 0;
    while (ended < max && watcher.valid() && !_messages.empty()) {
        // taken out first: the lookup may close this socket or destroy everything
        auto message = std::move(_messages.front());
        _messages.pop_front();
        const auto *bytes = reinterpret_cast<const unsigned char *>(message.second.data());
        std::optional<Response> response;
        try {
            response.emplace(bytes, message.second.size());
        } catch (const std::runtime_error &) {
            // a message that does not parse is dropped
            continue;
        }
        onReceivedId(response->id());
        if (!watcher.valid()) break;
        Processor *processor = subscriber(response->id(), message.first);
        if (processor && processor->onReceived(message.first, *response)) ++ended;
    }
    return ended;
}

}
