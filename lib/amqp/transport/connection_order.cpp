/*
 * Turns the text of a "connectionOrder" address option into an Order by looking it up in a small
 * fixed table of accepted spellings.
 */
#include "amqp/transport/connection_order.h"

#include <string_view>

namespace AMQP {

namespace {

struct Name
{
    std::string_view text;
    ConnectionOrder::Order order;
};

constexpr Name names[] = {
    {"random", ConnectionOrder::Order::random},   {"ascending", ConnectionOrder::Order::ascending},
    {"asc", ConnectionOrder::Order::ascending},   {"descending", ConnectionOrder::Order::descending},
    {"desc", ConnectionOrder::Order::descending},
};

}

ConnectionOrder::ConnectionOrder(const char *text)
{
    if (text == nullptr) return;
    for (const Name &name : names) {
        // string_view compares by content with the C string, case-sensitively; text that matches
        // no entry leaves _order at its default, standard.
        if (name.text != text) continue;
        _order = name.order;
        return;
    }
}

}
