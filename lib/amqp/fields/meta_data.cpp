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

unsigned MetaData::flags() const
{
    // property i is announced by bit 15 - i of the two octets read as one
    return static_cast<unsigned>(_first.value()) << bitsPerOctet | _second.value();
}

template <typename Visit> void MetaData::eachFlagged(unsigned flags, Visit &&visit)
{
    if (flags == 0) return;
    auto one = [&](unsigned index, auto member) {
        if ((flags & (firstFlag >> index)) != 0) visit(member);
    };
    one(0, &MetaData::_contentType);
    one(1, &MetaData::_contentEncoding);
    one(2, &MetaData::_headers);
    one(3, &MetaData::_deliveryMode);
    one(4, &MetaData::_priority);
    one(5, &MetaData::_correlationID);
    one(6, &MetaData::_replyTo);
    one(7, &MetaData::_expiration);
    one(8, &MetaData::_messageID);
    one(9, &MetaData::_timestamp);
    one(10, &MetaData::_typeName);
    one(11, &MetaData::_userID);
    one(12, &MetaData::_appID);
    one(13, &MetaData::_clusterID);
}

template <typename Self, typename Visit> void MetaData::eachPresent(Self &self, Visit &&visit)
{
    eachFlagged(self.flags(), [&](auto member) { visit(self.*member); });
}

void MetaData::set(MetaData &&other)
{
    // an absent property is always empty or 0, so with none present here
    // the absent ones of other need no move
    if (flags() != 0) {
        *this = std::move(other);
        return;
    }
    _first = other._first;
    _second = other._second;
    eachFlagged(flags(), [&](auto member) { this->*member = std::move(other.*member); });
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
