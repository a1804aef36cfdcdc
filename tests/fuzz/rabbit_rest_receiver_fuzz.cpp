// Feeds arbitrary responses to the management API client's receiver: an
// optional head (when the input starts with "HTTP/"), then the body in
// pieces whose sizes the first body byte chooses, then the end of the
// response. Its handler must hear exactly one report, every error text
// must be a C string, and nothing may be read outside the bytes given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "browse/client/handler.h"
#include "browse/connection/header.h"
#include "browse/url/basic_auth.h"
#include "rabbit/rest/element.h"
#include "rabbit/rest/receiver.h"

using namespace Zorvane::Rabbit::Rest;

namespace {

constexpr size_t largestPiece = 64;

void check(bool condition)
{
    if (!condition) std::abort();
}

struct Counter : Zorvane::Rabbit::Rest::Handler
{
    int reports = 0;
    void onError(const char *message) override
    {
        check(message != nullptr);
        (void)strlen(message);
        reports += 1;
    }
    void onReceived(const Zorvane::JSON::Value &value) override
    {
        check(!value.isNull());
        reports += 1;
    }
};

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const Zorvane::Browse::BasicAuth authorization("guest", "guest");
    std::string input(reinterpret_cast<const char *>(data), size);
    Counter counter;
    Zorvane::Browse::Handler *receiver = new Receiver("/api/queues", authorization, &counter);

    size_t body = 0;
    if (input.rfind("HTTP/", 0) == 0) {
        size_t end = input.find("\r\n\r\n");
        body = end == std::string::npos ? input.size() : end + 4;
        try {
            Zorvane::Browse::Header header(input.data(), body, false, true);
            receiver->onHeader(nullptr, header);
        } catch (const std::exception &) {
            // a head the client refuses never reaches the receiver
        }
    }
    size_t piece = body < input.size() ? 1 + static_cast<unsigned char>(input[body]) % largestPiece : 1;
    for (size_t at = body; at < input.size(); at += piece) {
        // a private copy of each piece, so that a read past it is seen
        std::string chunk = input.substr(at, piece);
        auto *copy = static_cast<char *>(malloc(chunk.size()));
        memcpy(copy, chunk.data(), chunk.size());
        receiver->onReceived(nullptr, copy, chunk.size());
        free(copy);
    }
    // the end of the response without a connection to close: the last report
    receiver->onLost(nullptr);
    check(counter.reports == 1);
    return 0;
}
