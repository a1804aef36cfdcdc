#pragma once

namespace AMQP {

/**
 *  The order in which the resolved addresses of a broker's host are tried,
 *  parsed from the "connectionOrder" option of an address. A plain value.
 */
class ConnectionOrder
{
public:
    enum class Order {
        standard,  // as the name lookup returned them
        random,    // shuffled
        ascending, // by family (IPv4 first), then numerically by address
        descending // ascending, reversed
    };

    /**
     *  "random", "ascending"/"asc" and "descending"/"desc" select those
     *  orders (compared case-sensitively); null or any other text gives
     *  standard.
     */
    explicit ConnectionOrder(const char *text);
    ConnectionOrder(const ConnectionOrder &that) = default;
    ConnectionOrder &operator=(const ConnectionOrder &that) = default;
    virtual ~ConnectionOrder() = default;

    const Order &order() const { return _order; }

private:
    Order _order = Order::standard;
};

}
