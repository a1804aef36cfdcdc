#pragma once
#include "browse/handler.h"
#include "browse/url.h"
#include "event/loop.h"
#include "vestrel/instruction.h"
#include "vestrel/signing_key.h"
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

/**
 *  One attempt of one call instruction: the HTTP POST to its URL, signed
 *  when the key holds a private key, on the connection that the HTTP
 *  client hands it. What happens is recorded in the instruction's result
 *  object ("ip", "port", "header", "code" or "error", then "time" and
 *  "duration"); the response body is not read.
 *
 *  Owned by itself: made on the heap and handed to the HTTP client, it
 *  deletes itself at the client's last report, and its destruction tells
 *  the finishing callback (the URL and the status, 0 for a failed call)
 *  and releases the instruction. The key outlives the call. Main loop only.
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

    double now() const;

    /** the failure: "error" and the Warning line, then the call goes */
    void fail(const char *error, const std::string &line);

    /** writes the request head and body; false when the connection refused it */
    bool send(Zorvane::Browse::Connection *connection);

    void onFailed(const char *text) override;
    void onExpired(Zorvane::Browse::Connection *connection) override;
    void onAvailable(Zorvane::Browse::Connection *connection) override;
    void onHeader(Zorvane::Browse::Connection *connection, const Zorvane::Browse::Header &header) override;
    void onReceived(Zorvane::Browse::Connection *connection, const char *data, size_t size) override;
    void onCompleted(Zorvane::Browse::Connection *connection) override;
    void onError(Zorvane::Browse::Connection *connection, const char *text) override;
    void onLost(Zorvane::Browse::Connection *connection) override;
    void onClosed(Zorvane::Browse::Connection *connection) override;

public:
    /** start: the loop time the attempt began */
    Call(Zorvane::Event::Loop *loop, double start, const SigningKey &key, std::shared_ptr<Instruction> instruction,
         Finished finished);
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;

    /** records "time" and "duration", tells the finishing callback, releases the instruction */
    ~Call() override;

    /** the request target of a URL: its path with the query, "/" in front when it has none */
    static std::string target(const Zorvane::Browse::Url &url);

    /** the body of an instruction and its content type */
    static std::pair<std::string, std::string> body(const Instruction &instruction);
};
