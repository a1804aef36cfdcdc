/*
 * Answers connection.start, the broker's first handshake frame. The connection takes the broker's
 * property table and fills a client table, then defaults are added for entries left out. A
 * connection.start-ok goes back with the PLAIN mechanism, the login's PLAIN response and the fixed
 * locale. The file also builds, parses and writes the frame itself: two version octets, a property
 * table and two long strings.
 */
#include "amqp/frames/connection_start_frame.h"

#include <string>
#include <utility>

#include "amqp/channel/connection_impl.h"
#include "amqp/channel/monitor.h"
#include "amqp/fields/boolean_set.h"
#include "amqp/fields/out_buffer.h"
#include "amqp/frames/argument_size.h"
#include "amqp/frames/connection_start_ok_frame.h"
#include "amqp/frames/received_frame.h"
#include "amqp/transport/login.h"

namespace AMQP {

namespace {

// The only mechanism offered, so the response sent with it must be the login's PLAIN encoding.
constexpr const char *mechanism = "PLAIN";
constexpr const char *locale = "en_US";

// Capabilities this client announces; all of them are switched on.
constexpr const char *capabilityNames[] = {"authentication_failure_close", "consumer_cancel_notify"};

// Builds a table in which each name in capabilityNames maps to a true boolean.
Table capabilities()
{
    Table table;
    for (const char *name : capabilityNames) table.set(name, BooleanSet(true));
    return table;
}

// Fills in what the handler left out; an entry it set keeps its value (a
// "capabilities" entry of the handler replaces the whole table).
void addDefaultProperties(Table &client)
{
    const std::pair<const char *, const char *> texts[] = {
        {"product", "Zorvane AMQP library"},
        {"version", "Unknown"},
        {"platform", "Unknown"},
        {"copyright", "Copyright the Zorvane project"},
        {"information", "Zorvane AMQP client"},
    };
    // contains() keeps any entry the handler already set, whatever its value. For example, if only
    // "platform" was set, the other four text entries are added.
    for (const auto &[name, value] : texts)
        if (!client.contains(name)) client.set(name, LongStringField(value));
    // A handler's own "capabilities" entry is kept whole, so none of the names above are merged
    // into it.
    if (!client.contains("capabilities")) client.set("capabilities", capabilities());
}

}

// The 2 is the two version octets; the table and both long strings add their encoded sizes.
ConnectionStartFrame::ConnectionStartFrame(uint8_t versionMajor, uint8_t versionMinor, const Table &properties,
                                           const std::string &mechanisms, const std::string &locales)
    : ConnectionFrame(2 + tableSize(properties) + longStringSize(mechanisms) + longStringSize(locales)),
      _versionMajor(versionMajor), _versionMinor(versionMinor), _properties(properties), _mechanisms(mechanisms),
      _locales(locales)
{}

// Fields are read in the order `fill` writes them; changing the order would misread every later
// field.
ConnectionStartFrame::ConnectionStartFrame(ReceivedFrame &frame)
    : ConnectionFrame(frame), _versionMajor(frame.nextUint8()), _versionMinor(frame.nextUint8()), _properties(frame),
      _mechanisms(frame), _locales(frame)
{}

void ConnectionStartFrame::fill(OutBuffer &buffer) const
{
    ConnectionFrame::fill(buffer);
    buffer.add(_versionMajor);
    buffer.add(_versionMinor);
    _properties.fill(buffer);
    _mechanisms.fill(buffer);
    _locales.fill(buffer);
}

bool ConnectionStartFrame::process(ConnectionImpl *connection)
{
    Table client;
    // Taken before setProtocolOk so that afterwards the code can tell whether the connection is
    // still usable.
    Monitor monitor(connection);
    connection->setProtocolOk(properties(), client);
    // If the monitor is no longer valid after setProtocolOk, stops with false without touching the
    // connection again.
    if (!monitor.valid()) return false;
    // Defaults are added after the handler ran, so its entries win over them.
    addDefaultProperties(client);
    // Returns whatever `send` reports for the start-ok.
    return connection->send(ConnectionStartOKFrame(client, mechanism, connection->login().saslPlain(), locale));
}

}
