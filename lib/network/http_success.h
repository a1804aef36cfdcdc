#pragma once

namespace Zorvane::Network {

/**
 *  Whether an HTTP status is a success: the 2xx class, the request was
 *  received, understood and accepted. Every other status (and 0, no
 *  status at all) is not, redirects included.
 */
template <typename Status> constexpr bool httpSuccess(Status status) { return status >= 200 && status <= 299; }

}
