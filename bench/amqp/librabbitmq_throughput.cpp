/**
 *  AMQP throughput measured with librabbitmq, the reference beside our own
 *  client's amqp_throughput: the same options, the same queue and the same
 *  output lines, so that both can run on one broker in one command.
 *
 *      amqp_throughput_librabbitmq --address URL --messages N --size S
 *                                  --window W --prefetch P
 *
 *  Declares a server-named, exclusive, non-durable classic queue, publishes
 *  N messages of S bytes to it through the default exchange with publisher
 *  confirms (at most W unconfirmed), then consumes them with prefetch P,
 *  acknowledging with the multiple flag once per read (when nothing more is
 *  buffered), deletes the queue and prints:
 *
 *      publish: <X> msg/s, cpu: <C> ms per 100000 messages
 *      consume: <Y> msg/s, cpu: <D> ms per 100000 messages
 *      peak memory: <K> KiB
 *
 *  Any failure prints one line to stderr and exits 1 (2 for bad options).
 */
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <amqp.h>
#include <amqp_framing.h>
#include <amqp_tcp_socket.h>

#include "throughput.h"
#include "unconfirmed.h"

namespace {

using Bench::Settings;
using Bench::Unconfirmed;

constexpr amqp_channel_t channel = 1;
constexpr int noChannelLimit = 0;
constexpr int noHeartbeat = 0;

void checkStatus(int status, const char *what)
{
    if (status != AMQP_STATUS_OK) throw std::runtime_error(std::string(what) + ": " + amqp_error_string2(status));
}

std::string describe(const amqp_rpc_reply_t &reply)
{
    switch (reply.reply_type) {
    case AMQP_RESPONSE_NORMAL: return "no error";
    case AMQP_RESPONSE_NONE: return "missing reply";
    case AMQP_RESPONSE_LIBRARY_EXCEPTION: return amqp_error_string2(reply.library_error);
    case AMQP_RESPONSE_SERVER_EXCEPTION: break;
    }
    if (reply.reply.id == AMQP_CONNECTION_CLOSE_METHOD) {
        const auto *close = static_cast<const amqp_connection_close_t *>(reply.reply.decoded);
        return "connection closed by broker: " +
               std::string(static_cast<const char *>(close->reply_text.bytes), close->reply_text.len);
    }
    if (reply.reply.id == AMQP_CHANNEL_CLOSE_METHOD) {
        const auto *close = static_cast<const amqp_channel_close_t *>(reply.reply.decoded);
        return "channel closed by broker: " +
               std::string(static_cast<const char *>(close->reply_text.bytes), close->reply_text.len);
    }
    return "unexpected method " + std::to_string(reply.reply.id);
}

void checkReply(const amqp_rpc_reply_t &reply, const char *what)
{
    if (reply.reply_type != AMQP_RESPONSE_NORMAL) throw std::runtime_error(std::string(what) + ": " + describe(reply));
}

/**
 *  A frame that is neither a confirm nor a delivery ends the run: the
 *  broker closed the channel or the connection.
 */
[[noreturn]] void unexpectedFrame(const amqp_frame_t &frame, const char *phase)
{
    amqp_rpc_reply_t reply{};
    reply.reply_type = AMQP_RESPONSE_SERVER_EXCEPTION;
    if (frame.frame_type == AMQP_FRAME_METHOD) reply.reply = frame.payload.method;
    else reply.reply.id = 0;
    throw std::runtime_error(std::string(phase) + ": " + describe(reply));
}

/**
 *  One connection with one channel; owns the librabbitmq connection state
 *  and closes it on destruction.
 */
class Benchmark
{
public:
    explicit Benchmark(const Settings &settings) : _settings(settings), _connection(amqp_new_connection())
    {
        if (_connection == nullptr) throw std::runtime_error("cannot allocate a connection");
    }

    Benchmark(const Benchmark &) = delete;
    Benchmark &operator=(const Benchmark &) = delete;

    // after a failure the connection is dropped without a closing handshake
    ~Benchmark() { amqp_destroy_connection(_connection); }

    void connect()
    {
        // amqp_parse_url writes into the text it parses
        std::vector<char> url(_settings.address.begin(), _settings.address.end());
        url.push_back('\0');
        amqp_connection_info info{};
        amqp_default_connection_info(&info);
        if (amqp_parse_url(url.data(), &info) != AMQP_STATUS_OK) throw std::runtime_error("cannot parse the address");
        if (info.ssl) throw std::runtime_error("amqps addresses are not supported here");
        // librabbitmq reads "amqp://host/" as the empty vhost; our client and
        // the broker's default mean "/" there
        const char *vhost = info.vhost[0] == '\0' ? "/" : info.vhost;

        amqp_socket_t *socket = amqp_tcp_socket_new(_connection);
        if (socket == nullptr) throw std::runtime_error("cannot create a socket");
        const std::string where = "connect to " + std::string(info.host) + ":" + std::to_string(info.port);
        checkStatus(amqp_socket_open(socket, info.host, info.port), where.c_str());
        checkReply(amqp_login(_connection, vhost, noChannelLimit, AMQP_DEFAULT_FRAME_SIZE, noHeartbeat,
                              AMQP_SASL_METHOD_PLAIN, info.user, info.password),
                   "login");
        amqp_channel_open(_connection, channel);
        checkReply(amqp_get_rpc_reply(_connection), "channel.open");
    }

    void declareQueue()
    {
        const amqp_queue_declare_ok_t *ok =
            amqp_queue_declare(_connection, channel, amqp_empty_bytes, false, false, true, false, amqp_empty_table);
        checkReply(amqp_get_rpc_reply(_connection), "queue.declare");
        _queue.assign(static_cast<const char *>(ok->queue.bytes), ok->queue.len);
    }

    void deleteQueue()
    {
        amqp_queue_delete(_connection, channel, queueName(), false, false);
        checkReply(amqp_get_rpc_reply(_connection), "queue.delete");
    }

    void close()
    {
        checkReply(amqp_channel_close(_connection, channel, AMQP_REPLY_SUCCESS), "channel.close");
        checkReply(amqp_connection_close(_connection, AMQP_REPLY_SUCCESS), "connection.close");
    }

    Bench::Phase publish()
    {
        amqp_confirm_select(_connection, channel);
        checkReply(amqp_get_rpc_reply(_connection), "confirm.select");

        const std::string payload(_settings.size, 'x');
        const amqp_bytes_t body{payload.size(), const_cast<char *>(payload.data())};
        Unconfirmed unconfirmed(_settings.messages);

        Bench::Phase phase;
        phase.start();
        for (uint64_t i = 0; i < _settings.messages; ++i) {
            while (unconfirmed.count() >= _settings.window) awaitConfirm(unconfirmed);
            checkStatus(
                amqp_basic_publish(_connection, channel, amqp_empty_bytes, queueName(), false, false, nullptr, body),
                "basic.publish");
            unconfirmed.published();
        }
        while (unconfirmed.count() > 0) awaitConfirm(unconfirmed);
        phase.finish(_settings.messages);

        if (unconfirmed.nacked() > 0) {
            throw std::runtime_error("broker refused " + std::to_string(unconfirmed.nacked()) + " messages");
        }
        return phase;
    }

    Bench::Phase consume()
    {
        amqp_basic_qos(_connection, channel, 0, static_cast<uint16_t>(_settings.prefetch), false);
        checkReply(amqp_get_rpc_reply(_connection), "basic.qos");

        Bench::Phase phase;
        phase.start();
        amqp_basic_consume(_connection, channel, queueName(), amqp_empty_bytes, false, false, false, amqp_empty_table);
        checkReply(amqp_get_rpc_reply(_connection), "basic.consume");

        for (uint64_t received = 0; received < _settings.messages; ++received) receiveOne();
        acknowledgeReceived();
        phase.finish(_settings.messages);
        return phase;
    }

private:
    amqp_bytes_t queueName() const { return {_queue.size(), const_cast<char *>(_queue.data())}; }

    void awaitConfirm(Unconfirmed &unconfirmed)
    {
        amqp_frame_t frame;
        checkStatus(amqp_simple_wait_frame(_connection, &frame), "waiting for confirms");
        if (frame.frame_type != AMQP_FRAME_METHOD) unexpectedFrame(frame, "publish");

        const amqp_method_t &method = frame.payload.method;
        if (method.id == AMQP_BASIC_ACK_METHOD) {
            const auto *ack = static_cast<const amqp_basic_ack_t *>(method.decoded);
            unconfirmed.settle(ack->delivery_tag, ack->multiple, true);
        } else if (method.id == AMQP_BASIC_NACK_METHOD) {
            const auto *nack = static_cast<const amqp_basic_nack_t *>(method.decoded);
            unconfirmed.settle(nack->delivery_tag, nack->multiple, false);
        } else {
            unexpectedFrame(frame, "publish");
        }
        amqp_maybe_release_buffers(_connection);
    }

    void receiveOne()
    {
        amqp_envelope_t envelope;
        const amqp_rpc_reply_t reply = amqp_consume_message(_connection, &envelope, nullptr, 0);
        if (reply.reply_type == AMQP_RESPONSE_LIBRARY_EXCEPTION &&
            reply.library_error == AMQP_STATUS_UNEXPECTED_STATE) {
            // a frame other than a delivery: the broker is closing something
            amqp_frame_t frame;
            checkStatus(amqp_simple_wait_frame(_connection, &frame), "consume");
            unexpectedFrame(frame, "consume");
        }
        checkReply(reply, "consume");
        _unacknowledged = envelope.delivery_tag;
        amqp_destroy_envelope(&envelope);
        // the same policy as the other program's: one acknowledgement with
        // the multiple flag for all that one read brought in, sent once
        // nothing more is buffered
        if (!amqp_data_in_buffer(_connection) && !amqp_frames_enqueued(_connection)) acknowledgeReceived();
        amqp_maybe_release_buffers(_connection);
    }

    void acknowledgeReceived()
    {
        if (_unacknowledged == 0) return;
        checkStatus(amqp_basic_ack(_connection, channel, _unacknowledged, true), "basic.ack");
        _unacknowledged = 0;
    }

    const Settings &_settings;
    amqp_connection_state_t _connection;
    std::string _queue;
    uint64_t _unacknowledged = 0;
};

void run(const Settings &settings)
{
    Benchmark benchmark(settings);
    benchmark.connect();
    benchmark.declareQueue();
    const Bench::Phase published = benchmark.publish();
    const Bench::Phase consumed = benchmark.consume();
    benchmark.deleteQueue();
    benchmark.close();

    Bench::report(published, consumed);
}

}

int main(int argc, char *argv[]) { return Bench::runProgram(argc, argv, "amqp_throughput_librabbitmq", run); }
