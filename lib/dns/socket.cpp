/*
 * Queues received messages per socket, then parses and delivers them in process, reusing the
 * buffers of handled messages. After each delivery a Watcher checks whether the socket still
 * exists, because a lookup's callback may destroy it.
 */
#include "dns/socket.h"

#include <optional>
#include <stdexcept>

#include "dns/message.h"

namespace DNS {

namespace {
/** buffers kept for reuse: about what one readiness callback reads */
constexpr size_t spareLimit = 256;
}

void Socket::add(const Ip &sender, std::string_view bytes)
{
    // The limit counts only the messages still waiting from _head on; when it is reached the
    // message is dropped, but a cycle is still asked for.
    if (_messages.size() - _head < queueLimit) {
        std::string buffer;
        if (!_spare.empty()) {
            buffer = std::move(_spare.back());
            _spare.pop_back();
        }
        buffer.assign(bytes);
        _messages.push_back(Message{sender, std::move(buffer)});
    }
    _handler->onActive(this);
}

void Socket::recycle(std::string &&bytes)
{
    if (_spare.size() < spareLimit) _spare.push_back(std::move(bytes));
}

bool Socket::deliver(const Watcher &watcher, const Ip &sender, const std::string &bytes)
{
    std::optional<Response> response;
    try {
        response.emplace(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
    } catch (const std::runtime_error &) {
        // a message that does not parse is dropped
        return false;
    }
    // Called with every parsed id before the id is matched to a subscriber, and the socket may be
    // gone afterwards.
    onReceivedId(response->id());
    if (!watcher.valid()) return false;
    Processor *processor = subscriber(response->id(), sender);
    return processor && processor->onReceived(sender, *response);
}

size_t Socket::process(size_t max)
{
    Watcher watcher(this);
    size_t ended = 0;
    // max counts lookups ended, not messages: a handled message that ends nothing uses no budget.
    while (ended < max && watcher.valid() && active()) {
        // taken out first: the lookup may close this socket or destroy everything
        Message message = std::move(_messages[_head++]);
        // clear keeps the vector's capacity, so the next burst of messages reuses its storage from
        // index 0.
        if (_head == _messages.size()) {
            _messages.clear();
            _head = 0;
        }
        if (deliver(watcher, message.sender, message.bytes)) ++ended;
        // The buffer is kept only while the socket exists; otherwise the moved-out message frees
        // it here.
        if (watcher.valid()) recycle(std::move(message.bytes));
    }
    return ended;
}

}
