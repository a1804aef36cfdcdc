/*
 * Implements the FakeBroker handler. onData appends the client's output to one string, and take()
 * splits that string into frames by the AMQP frame layout: a 7-byte header of type, channel and
 * size, then the payload, then one end octet. feed and handshake push serialised broker frames
 * into a connection through parse. record and the onProperties, onNegotiate and onData callbacks
 * run the optional hook after their work, so a test can act inside them.
 */
#include "fake_broker.h"

#include <cstdio>
#include <map>

#include "amqp/fields/byte_buffer.h"
#include "amqp/frames/connection_open_ok_frame.h"
#include "amqp/frames/connection_start_frame.h"
#include "amqp/frames/connection_tune_frame.h"
#include "amqp/frames/copied_buffer.h"

namespace Test {

namespace {

// "AMQP" followed by four more bytes, only at the very start of a connection's output.
constexpr size_t protocolHeaderSize = 8;
// One type byte, two channel bytes and four size bytes.
constexpr size_t frameHeaderSize = 7;

// Reads width bytes as a big-endian unsigned value; for example, bytes 00 3C give 60.
uint32_t number(const std::string &data, size_t offset, size_t width)
{
    uint32_t value = 0;
    for (size_t i = 0; i < width; ++i) value = value << 8 | static_cast<uint8_t>(data[offset + i]);
    return value;
}

std::string methodName(uint16_t classID, uint16_t methodID)
{
    static const std::map<uint32_t, const char *> names = {
        {10010, "connection.start"},   {10011, "connection.start-ok"}, {10030, "connection.tune"},
        {10031, "connection.tune-ok"}, {10040, "connection.open"},     {10041, "connection.open-ok"},
        {10050, "connection.close"},   {10051, "connection.close-ok"}, {20010, "channel.open"},
        {20011, "channel.open-ok"},    {20020, "channel.flow"},        {20040, "channel.close"},
        {20041, "channel.close-ok"},   {40010, "exchange.declare"},    {40020, "exchange.delete"},
        {40030, "exchange.bind"},      {40040, "exchange.unbind"},     {50010, "queue.declare"},
        {50020, "queue.bind"},         {50030, "queue.purge"},         {50040, "queue.delete"},
        {50050, "queue.unbind"},       {60010, "basic.qos"},           {60020, "basic.consume"},
        {60030, "basic.cancel"},       {60040, "basic.publish"},       {60070, "basic.get"},
        {60080, "basic.ack"},          {60090, "basic.reject"},        {60110, "basic.recover"},
        {60120, "basic.nack"},         {85010, "confirm.select"},      {90010, "tx.select"},
        {90020, "tx.commit"},          {90030, "tx.rollback"},
    };
    // The key is classID × 1000 + methodID; for example, 60 and 40 give 60040, "basic.publish".
    // Unknown pairs are named like "method 60.99".
    auto found = names.find(uint32_t{classID} * 1000 + methodID);
    return found == names.end() ? "method " + std::to_string(classID) + "." + std::to_string(methodID) : found->second;
}

}

void FakeBroker::record(const std::string &event)
{
    events.push_back(event);
    if (hook) hook(event);
}

void FakeBroker::onProperties(AMQP::Connection *, const AMQP::Table &server, AMQP::Table &client)
{
    serverProperties = server;
    client = clientProperties;
    if (hook) hook("properties");
}

uint16_t FakeBroker::onNegotiate(AMQP::Connection *, uint16_t interval)
{
    // the hook may destroy this handler's connection, never the handler
    uint16_t answer = heartbeat < 0 ? interval : static_cast<uint16_t>(heartbeat);
    if (hook) hook("negotiate");
    return answer;
}

void FakeBroker::onData(AMQP::Connection *, const char *buffer, size_t size)
{
    _output.append(buffer, size);
    ++writes;
    if (hook) hook("data");
}

std::string FakeBroker::takeBytes()
{
    std::string result;
    // Swapping hands back all output and leaves the collected output empty in one step.
    result.swap(_output);
    return result;
}

std::vector<Written> FakeBroker::take()
{
    std::string data = takeBytes();
    std::vector<Written> frames;
    size_t offset = 0;
    // Only output that begins with "AMQP" is taken to start with the protocol header; it becomes
    // one pseudo-frame.
    if (data.compare(0, 4, "AMQP") == 0) {
        frames.push_back({0, 0, 0, 0, data.substr(0, protocolHeaderSize), "protocol"});
        offset = protocolHeaderSize;
    }
    // Stops once fewer than 7 bytes remain. A payload cut short is taken only as far as the data
    // goes.
    while (offset + frameHeaderSize <= data.size()) {
        Written frame;
        frame.type = static_cast<uint8_t>(data[offset]);
        frame.channel = static_cast<uint16_t>(number(data, offset + 1, 2));
        uint32_t size = number(data, offset + 3, 4);
        std::string payload = data.substr(offset + frameHeaderSize, size);
        // The + 1 skips the end octet that follows every payload.
        offset += frameHeaderSize + size + 1;
        if (frame.type == 1) {
            frame.classID = static_cast<uint16_t>(number(payload, 0, 2));
            frame.methodID = static_cast<uint16_t>(number(payload, 2, 2));
            frame.arguments = payload.substr(4);
            frame.name = methodName(frame.classID, frame.methodID);
        } else {
            frame.arguments = payload;
            // Type 2 is a content header and type 3 a body; every other non-method type is named
            // heartbeat.
            frame.name = frame.type == 2 ? "header" : frame.type == 3 ? "body" : "heartbeat";
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

std::vector<std::string> FakeBroker::takeNames()
{
    std::vector<std::string> names;
    for (const auto &frame : take()) names.push_back(frame.name);
    return names;
}

size_t FakeBroker::feed(AMQP::Connection &connection, const std::string &data)
{
    AMQP::ByteBuffer buffer(data.data(), data.size());
    return connection.parse(buffer);
}

void FakeBroker::handshake(AMQP::Connection &connection, uint16_t channelMax, uint32_t frameMax)
{
    // The handshake offers an empty server table; start, tune and open-ok go in one feed, in the
    // order the client expects.
    AMQP::Table server;
    feed(connection, bytes(AMQP::ConnectionStartFrame(0, 9, server, "PLAIN", "en_US"),
                           AMQP::ConnectionTuneFrame(channelMax, frameMax, 0), AMQP::ConnectionOpenOKFrame()));
}

std::string bytes(const AMQP::Frame &frame)
{
    AMQP::CopiedBuffer buffer(frame);
    return std::string(buffer.data(), buffer.size());
}

}
