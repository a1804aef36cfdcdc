/*
 * Builds, parses and writes connection.start-ok. Its fields, in wire order, are the client
 * property table, the chosen mechanism, the login response and the locale.
 */
#include "amqp/frames/connection_start_ok_frame.h"

#include "amqp/fields/out_buffer.h"
#include "amqp/frames/argument_size.h"
#include "amqp/frames/received_frame.h"

namespace AMQP {

namespace {

// octets of the arguments whose width does not depend on their values
constexpr uint32_t fixedSize = 0;

}

// With fixedSize at 0, every octet of the argument size comes from a variable-width field: the
// table, two short strings and the long response.
ConnectionStartOKFrame::ConnectionStartOKFrame(const Table &properties, const std::string &mechanism,
                                               const std::string &response, const std::string &locale)
    : ConnectionFrame(fixedSize + tableSize(properties) + shortStringSize(mechanism) + longStringSize(response) +
                      shortStringSize(locale)),
      _properties(properties), _mechanism(mechanism), _response(response), _locale(locale)
{}

// Must read in the same order `fill` writes: properties, mechanism, response, locale.
ConnectionStartOKFrame::ConnectionStartOKFrame(ReceivedFrame &frame)
    : ConnectionFrame(frame), _properties(frame), _mechanism(frame), _response(frame), _locale(frame)
{}

void ConnectionStartOKFrame::fill(OutBuffer &buffer) const
{
    ConnectionFrame::fill(buffer);
    _properties.fill(buffer);
    _mechanism.fill(buffer);
    // The response is written as a long string, unlike the mechanism and locale around it.
    _response.fill(buffer);
    _locale.fill(buffer);
}

}
