#pragma once
#include <initializer_list>
#include <string>
#include <string_view>

#include "rabbit/rest/core.h"

namespace Zorvane::Rabbit::Rest {

/**
 *  The listings of the management API. Each request's handler hears
 *  onReceived(const Vhosts&) or onReceived(const Queues&) with the answer,
 *  or onError, once. Owned like its Core.
 */
class Client : public Core
{
public:
    using Core::Core;

    /** GET /api/vhosts */
    Browse::Operation *vhosts(Handler *handler);
    /** GET /api/queues: the queues of every virtual host */
    Browse::Operation *queues(Handler *handler);
    /** GET /api/queues/<vhost>, the name percent-encoded as one path segment ("/" is "%2F") */
    Browse::Operation *queues(const char *vhost, Handler *handler);
    /**
     *  GET /api/queues/<vhost>?columns=<names joined by ",">: each queue
     *  with only the members named (the broker leaves the rest out), a
     *  listing far smaller than the whole one for a host of many queues
     */
    Browse::Operation *queues(const char *vhost, std::initializer_list<std::string_view> columns, Handler *handler);

    /** the text as one path segment: every byte but letters, digits and "-._~" as "%" and two hex digits */
    static std::string segment(std::string_view text);

private:
    // get of the path with a wrapper that hands the answer on as a T
    template <typename T> Browse::Operation *listing(std::string path, Handler *handler);
};

}
