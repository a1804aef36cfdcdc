#pragma once
#include <string>

#include "browse/client/handler.h"
#include "browse/url/basic_auth.h"
#include "json/value.h"
#include "rabbit/rest/handler.h"

namespace Zorvane::Rabbit::Rest {

/**
 *  One GET request of the management API, as the HTTP client's handler:
 *  writes the request with the authorization line, collects the body as it
 *  arrives (at most maxBody bytes) and reads it as JSON with the one strict
 *  reader when the response is complete, then tells the handler exactly
 *  once: the value read, else one error text (a refused text as
 *  "JSON refused: " with the reason and the byte offset).
 *
 *  One per request; deletes itself with the request's last report. The
 *  authorization line (the Core's) and the handler are not owned and must
 *  outlive the request.
 */
class Receiver : public Browse::Handler
{
public:
    // The texts of the failures the receiver finds itself.
    static constexpr const char *incomplete = "incomplete response";
    static constexpr const char *expired = "connection expired";
    static constexpr const char *closed = "connection closed";
    static constexpr const char *lost = "connection lost";
    static constexpr const char *aborted = "request aborted";
    static constexpr const char *trailing = "unexpected data after the JSON text";
    static constexpr const char *tooLarge = "response too large";

    // The largest body read: far above a listing of the reader's most
    // values, and a bound on what one answer can hold in memory.
    static constexpr size_t maxBody = size_t(64) << 20;

    Receiver(std::string path, const Browse::BasicAuth &authorization, Rest::Handler *handler);
    Receiver(const Receiver &) = delete;
    Receiver &operator=(const Receiver &) = delete;
    ~Receiver() override = default;

private:
    void onFailed(const char *text) override;
    void onExpired(Browse::Connection *connection) override;
    void onAvailable(Browse::Connection *connection) override;
    void onHeader(Browse::Connection *connection, const Browse::Header &header) override;
    void onReceived(Browse::Connection *connection, const char *data, size_t size) override;
    void onCompleted(Browse::Connection *connection) override;
    void onError(Browse::Connection *connection, const char *text) override;
    void onLost(Browse::Connection *connection) override;
    void onClosed(Browse::Connection *connection) override;
    void onAborted() override;

    // Tells the handler the error, when it was not told yet, and forgets it.
    void fail(const char *message);
    // The request's last report: the handler hears the error when it was
    // not told yet, then this is deleted.
    void finish(const char *message);
    // Tells the handler what the whole body reads as; static, as it runs
    // after the receiver is gone.
    static void report(Rest::Handler *handler, const std::string &body);

    std::string _path;
    const Browse::BasicAuth &_authorization;
    // the body received so far
    std::string _body;
    Rest::Handler *_handler;
};

}
