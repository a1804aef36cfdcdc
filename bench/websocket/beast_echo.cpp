// The peer of the WebSocket benchmark: Boost.Beast echoing every message on
// one thread (one io_context run by main alone), on 127.0.0.1 and the port
// given, without compression, each connection reading one message and
// writing it back before it reads the next. Runs until it is killed.
//
//   websocket_beast_echo <port>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

/** one connection: accepts the upgrade, then echoes until the peer goes; owned by its pending operation */
class Session : public std::enable_shared_from_this<Session>
{
public:
    explicit Session(tcp::socket socket) : _stream(std::move(socket))
    {
        // the benchmark's messages are binary and far below any bound; no limit stands in the way
        _stream.read_message_max(0);
    }

    void start() { _stream.async_accept(beast::bind_front_handler(&Session::onAccepted, shared_from_this())); }

private:
    void onAccepted(beast::error_code error)
    {
        if (!error) read();
    }

    void read() { _stream.async_read(_buffer, beast::bind_front_handler(&Session::onRead, shared_from_this())); }

    void onRead(beast::error_code error, size_t)
    {
        if (error) return;
        _stream.binary(!_stream.got_text());
        _stream.async_write(_buffer.data(), beast::bind_front_handler(&Session::onWritten, shared_from_this()));
    }

    void onWritten(beast::error_code error, size_t)
    {
        if (error) return;
        _buffer.consume(_buffer.size());
        read();
    }

    beast::websocket::stream<tcp::socket> _stream;
    beast::flat_buffer _buffer;
};

/** accepts connections and starts a session for each */
class Listener
{
public:
    Listener(asio::io_context &context, unsigned short port)
        : _acceptor(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), port))
    {}

    void accept()
    {
        _acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
            if (!error) {
                // frames go out as they are written, as the server it is compared with does
                socket.set_option(tcp::no_delay(true), error);
                std::make_shared<Session>(std::move(socket))->start();
            }
            accept();
        });
    }

private:
    tcp::acceptor _acceptor;
};

}

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: websocket_beast_echo <port>\n");
        return 2;
    }
    asio::io_context context(1);
    Listener listener(context, static_cast<unsigned short>(std::atoi(argv[1])));
    listener.accept();
    context.run();
    return 0;
}
