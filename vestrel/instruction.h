#pragma once
#include "browse/url.h"
#include "json/value.h"
#include "vestrel/key_directory.h"
#include "vestrel/signing_key.h"
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

/**
 *  One consumed call instruction while the service works on it: the parsed
 *  message, the delivery tag to acknowledge, the signing key it names, its
 *  URL and the result object of the current attempt.
 *
 *  Shared (std::shared_ptr) by everything that still works on it: the
 *  handler of the delivery, the outgoing call, a pending publication, an
 *  overflow queue. The release of the last holder acknowledges the
 *  delivery and, when an attempt recorded a result, has the instruction
 *  published; the parent must outlive every instruction it is told of.
 *  Main loop only.
 */
class Instruction
{
public:
    /**
     *  Told when an instruction is released: the application for the main
     *  queue, an overflow queue for its deliveries.
     */
    class Parent
    {
    public:
        virtual ~Parent() = default;

        // the attempt is over: publish the instruction with its results
        virtual void onProcessed(const Zorvane::JSON::Value &instruction, bool success) = 0;

        // the instruction is gone (or was invalid): acknowledge its delivery
        virtual void onDestructed(unsigned long deliveryTag) = 0;

        // the instruction is gone but its work is not safe anywhere (a copy
        // the broker refused or lost): reject its delivery with requeue
        virtual void onRequeued(unsigned long deliveryTag) = 0;
    };

    // one pair of the flattened "data": a null text for JSON null
    using Pair = std::function<void(const std::string &name, const char *text, size_t size)>;

    // one request header; neither text holds CR, LF or NUL
    using Header = std::function<void(const char *name, const char *value)>;

private:
    Parent *_parent;
    Zorvane::JSON::Value _message;
    uint64_t _deliveryTag;
    Zorvane::JSON::Value _data;
    SigningKey _key;
    Zorvane::Browse::Url _url;
    // the result object of this attempt, also an element of "results"; JSON null until the first value
    Zorvane::JSON::Value _result;
    // the release returns the delivery to its queue instead of acknowledging it
    bool _requeue = false;

public:
    /**
     *  Takes the parsed message. A "sign" member with an id or a key path
     *  loads the key, whose path must resolve inside the key directory.
     *  Throws (std::runtime_error or Zorvane::OpenSSL::Exception) for an
     *  unusable key or URL; the delivery is then not acknowledged by this
     *  object, which was never made.
     */
    Instruction(Parent *parent, Zorvane::JSON::Value message, uint64_t deliveryTag, const KeyDirectory &keys);
    Instruction(const Instruction &) = delete;
    Instruction &operator=(const Instruction &) = delete;

    // acknowledges (or requeues), then publishes when a result was recorded; throws nothing
    virtual ~Instruction();

    /**
     *  Makes the release reject the delivery with requeue instead of
     *  acknowledging it: a holder whose copy of the instruction did not
     *  reach safety says so, and the broker delivers the source again.
     */
    void requeue() { _requeue = true; }
    bool requeued() const { return _requeue; }

    const Zorvane::JSON::Value &message() const { return _message; }
    const Zorvane::JSON::Value &data() const { return _data; }
    const SigningKey &key() const { return _key; }
    const Zorvane::Browse::Url &url() const { return _url; }
    const Zorvane::JSON::Value &result() const { return _result; }
    uint64_t deliveryTag() const { return _deliveryTag; }

    /**
     *  Sets one member of this attempt's result object. The first value of
     *  an attempt appends a new result object to "results" (made an array
     *  first when it is absent or not one).
     */
    void result(const char *name, const Zorvane::JSON::Value &value);

    // whether the attempt's result has a "code" from 200 to 299
    bool success() const;

    // "connections" when it is a JSON integer, else the fallback
    uint64_t connections(uint64_t fallback) const;

    /**
     *  Calls the callback for each string member of "headers", in order, and
     *  returns how many it passed. A name or value with CR, LF or NUL would
     *  let the instruction write header lines of its own choice and is
     *  skipped, as is an empty name.
     */
    size_t headers(const Header &callback) const;

    /**
     *  Flattens a "data" object one level: a member N holding an object
     *  gives N[M] for each of its members M, an array gives N[] for each
     *  element, anything else N itself. Nothing when "data" is no object.
     */
    void members(const Pair &callback) const;
};
