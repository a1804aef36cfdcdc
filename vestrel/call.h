#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "browse/client/handler.h"
#include "browse/url/url.h"
#include "event/loop.h"
#include "vestrel/instruction.h"
#include "vestrel/signing_key.h"

namespace Zorvane::Browse {
class Connection;
class Header;
}

/**
 *  One attempt of one call instruction: the POST to its URL over the
 *  connection the HTTP client hands it, signed when the key holds a private
 *  key. What happens is recorded in the instruction's result for this
 *  attempt ("ip", "port", "header", "code", "error", and always "time" and
 *  "duration" last); the response body is not read.
 *
 *  Made on the heap and handed to Zorvane::Browse::Context::connect; owned
 *  by itself: it deletes itself inside the last report of the request,
 *  whichever it is, and its destructor calls the finishing callback exactly
 *  once with the URL and the status (the response code, 0 for a failure).
 *  The callback may release the instruction, and so settle its delivery.
 *  A request aborted before it had a connection (a stopping service hands
 *  back what has not begun) is no attempt: nothing is recorded, the
 *  callback is not called, and the instruction's delivery is requeued.
 *  Want of memory while the request is written is the same: no attempt,
 *  the connection closed and the delivery requeued.
 *  The key and the loop outlive the call. Main loop only.
 */
class Call : public Zorvane::Browse::Handler
{
public:
    using Finished = std::function<void(const Zorvane::Browse::Url &url, int status)>;

private:
    Zorvane::Event::Loop *_loop;
    double _start;
    const SigningKey &_key;
    std::shared_ptr<Instruction> _instruction;
    uint64_t _status = 0;
    Finished _finished;
    // aborted before it began, or given up for want of memory while writing: no attempt was made
    bool _aborted = false;

    // the loop's time minus start, in seconds
    double duration() const;

    // records "error", logs the line and sets the status to 0
    void failed(const char *error, const std::string &logged);

    // the body and its content type, as the instruction's "data" and "content-type" say, and its
    // "Digest" value when the read made it
    std::string body(std::string &contentType, std::string &digest);

    // header lines of the request after its first line, in the order they are written
    using Headers = std::vector<std::pair<std::string, std::string>>;

    // records "ip" and "port" of the connection
    void peer(Zorvane::Browse::Connection *connection);
    // no memory to write the request: no attempt, the delivery is requeued and the connection closed
    void outOfMemory(Zorvane::Browse::Connection *connection);

    // writes the request head and body; false when the connection refused it (an onError follows)
    bool send(Zorvane::Browse::Connection *connection);
    // the instruction's headers that it may send, the others told to the log
    Headers instructionHeaders() const;
    // adds the signing headers and the instruction's own; throws when signing fails
    void sign(Headers &headers, const std::string &path, const std::string &content, std::string digest) const;
    // the request line, the header lines and the body, in one write
    static bool write(Zorvane::Browse::Connection *connection, const std::string &path, const Headers &headers,
                      const std::shared_ptr<const std::string> &content);

    void onFailed(const char *text) override;
    void onExpired(Zorvane::Browse::Connection *connection) override;
    void onAvailable(Zorvane::Browse::Connection *connection) override;
    void onHeader(Zorvane::Browse::Connection *connection, const Zorvane::Browse::Header &header) override;
    void onReceived(Zorvane::Browse::Connection *connection, const char *data, size_t size) override;
    void onCompleted(Zorvane::Browse::Connection *connection) override;
    void onError(Zorvane::Browse::Connection *connection, const char *text) override;
    void onLost(Zorvane::Browse::Connection *connection) override;
    void onClosed(Zorvane::Browse::Connection *connection) override;
    void onAborted() override;

    // only through the last report
    ~Call() override;

public:
    /** start: the loop's time when the attempt began */
    Call(Zorvane::Event::Loop *loop, double start, const SigningKey &key, std::shared_ptr<Instruction> instruction,
         Finished finished);
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;

    /**
     *  The request target: the URL's path with its query, "/" in front when
     *  the path has none.
     */
    static std::string target(const Zorvane::Browse::Url &url);

    /**
     *  The response head as the server sent it (status line and header
     *  lines with their line ends), without NUL bytes.
     */
    static std::string head(const Zorvane::Browse::Header &header);

    /** "Date" text of a time: "%a, %d %b %Y %H:%M:%S GMT" in English */
    static std::string date(double time);
};
