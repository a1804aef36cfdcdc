#include "amqp/fields/meta_data.h"

#include "amqp/channel/exception.h"
#include "amqp/fields/in_buffer.h"
#include "amqp/fields/out_buffer.h"

namespace AMQP {

namespace {

// Property i (in wire order) is announced by bit 7 - i % 8 of the first
// octet for the first eight, of the second octet for the rest.
constexpr size_t bitsPerOctet = 8;
constexpr unsigned firstFlag = 0x8000;

size_t encodedSize(const std::string &value) { return 1 + value.size(); }
size_t encodedSize(const Table &value) { return value.size(); }
size_t encodedSize(uint8_t) { return 1; }
size_t encodedSize(uint64_t) { return 8; }

void write(OutBuffer &buffer, const std::string &value)
{
    buffer.add(static_cast<uint8_t>(value.size()));
    buffer.add(value);
}
void write(OutBuffer &buffer, const Table &value) { value.fill(buffer); }
void write(OutBuffer &buffer, uint8_t value) { buffer.add(value); }
void write(OutBuffer &buffer, uint64_t value) { buffer.add(value); }

void read(InBuffer &buffer, std::string &value)
{
    uint8_t length = buffer.nextUint8();
    value.assign(buffer.nextData(length), length);
}
// The headers are a producer's, passed on by the broker: a table nested
// beyond the decoder's bound, or holding a value the broker reads with
// another width than this client (RabbitMQ's "s" is a 16-bit integer), is
// left out rather than failing the connection, which would end every
// consumer the message comes to again. Its declared length still tells
// where the properties after it begin; a length past the header is a
// malformed frame, and fails as one.
void read(InBuffer &buffer, Table &value)
{
    size_t start = buffer.position();
    uint32_t length = buffer.nextUint32();
    buffer.nextData(length);
    size_t end = buffer.position();
    buffer.rewind(start);
    try {
        value = Table(buffer);
    } catch (const ProtocolException &) {
        buffer.rewind(end);
        value = Table();
    }
}
void read(InBuffer &buffer, uint8_t &value) { value = buffer.nextUint8(); }
void read(InBuffer &buffer, uint64_t &value) { value = buffer.nextUint64(); }

}

template <typename Self, typename Visit> void MetaData::eachPresent(Self &self, Visit &&visit)
{
    // property i is announced by bit 15 - i of the two octets read as one
    unsigned flags = static_cast<unsigned>(self._first.value()) << bitsPerOctet | self._second.value();
    if (flags == 0) return;
    auto one = [&](unsigned index, auto &member) {
        if ((flags & (firstFlag >> index)) != 0) visit(member);
    };
    one(0, self._contentType);
    one(1, self._contentEncoding);
    one(2, self._headers);
    one(3, self._deliveryMode);
    one(4, self._priority);
    one(5, self._correlationID);
    one(6, self._replyTo);
    one(7, self._expiration);
    one(8, self._messageID);
    one(9, self._timestamp);
    one(10, self._typeName);
    one(11, self._userID);
    one(12, self._appID);
    one(13, self._clusterID);
}

MetaData::MetaData(InBuffer &buffer)
{
    rewindOnFailure(buffer, [&] {
        _first = BooleanSet(buffer);
        _second = BooleanSet(buffer);
        eachPresent(*this, [&](auto &member) { read(buffer, member); });
    });
}

uint32_t MetaData::size() const
{
    size_t total = _first.size() + _second.size();
    eachPresent(*this, [&](const auto &member) { total += encodedSize(member); });
    return static_cast<uint32_t>(total);
}

void MetaData::fill(OutBuffer &buffer) const
{
    _first.fill(buffer);
    _second.fill(buffer);
    eachPresent(*this, [&](const auto &member) { write(buffer, member); });
}

}
