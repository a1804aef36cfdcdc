#pragma once

namespace AMQP {

// The kinds of exchange the client can declare.
enum ExchangeType { fanout = 0, direct, topic, headers, consistent_hash, message_deduplication };

// The type name sent with exchange.declare; empty for a value outside the enumeration.
inline const char *exchangeTypeName(ExchangeType type)
{
    switch (type) {
    case fanout: return "fanout";
    case direct: return "direct";
    case topic: return "topic";
    case headers: return "headers";
    case consistent_hash: return "x-consistent-hash";
    case message_deduplication: return "x-message-deduplication";
    }
    return "";
}

}
