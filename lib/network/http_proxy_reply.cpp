#include "network/http_proxy_reply.h"

#include <algorithm>
#include <cstdlib>

#include "network/buffer.h"
#include "network/http_success.h"

namespace Zorvane::Network {

namespace {

/** bytes looked at per step */
constexpr size_t step = 256;

constexpr char headEnd[] = "\r\n\r\n";
constexpr size_t headEndSize = 4;

/** "HTTP/1.1 " is 9 characters; the shortest head that can carry a status is longer than 15 */
constexpr size_t statusOffset = 9;
constexpr size_t shortestHead = 15;

}

HttpProxyReply::Progress HttpProxyReply::collect(Buffer &input)
{
    while (!_complete && input.size() > 0) {
        size_t before = _text.size();
        size_t take = std::min(step, input.size());
        _text.resize(before + take);
        input.copyto(_text.data() + before, 0, take);
        size_t end = _text.find(headEnd, before >= headEndSize - 1 ? before - (headEndSize - 1) : 0, headEndSize);
        if (end != std::string::npos) {
            // only the bytes up to the empty line are the head's
            _text.resize(end + headEndSize);
            input.shrink(_text.size() - before);
            _complete = true;
            return Progress::complete;
        }
        input.shrink(take);
        if (_text.size() > limit) return Progress::tooLarge;
    }
    return _complete ? Progress::complete : Progress::incomplete;
}

int HttpProxyReply::status() const
{
    if (_text.compare(0, 7, "HTTP/1.") != 0 || _text.size() <= shortestHead) return 0;
    return static_cast<int>(strtol(_text.c_str() + statusOffset, nullptr, 10));
}

bool HttpProxyReply::accepted() const { return httpSuccess(status()); }

}
