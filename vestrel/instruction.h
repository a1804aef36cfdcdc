#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "browse/url/url.h"
#include "json/value.h"
#include "rabbit/delivery_tries.h"
#include "rabbit/memory_ceiling.h"
#include "vestrel/key_directory.h"
#include "vestrel/preparation.h"
#include "vestrel/published_text.h"
#include "vestrel/request_body.h"
#include "vestrel/signing_key.h"

class MemoryPolicy;

/**
 *  One consumed call instruction while the service works on it: the parsed
 *  message, the delivery tag to acknowledge, the signing key it names, its
 *  URL and the result object of the current attempt.
 *
 *  Shared (std::shared_ptr) by everything that still works on it: the
 *  handler of the delivery, the outgoing call, a pending publication, an
 *  overflow queue. The release of the last holder has the instruction
 *  published when an attempt recorded a result; the delivery is settled
 *  when its Settlement goes, which every publication made for the
 *  instruction holds until the broker confirmed it. So the source is
 *  acknowledged only once everything made from it is safe with the broker
 *  (delivery is at least once); a publication that failed marks the
 *  settlement, and the delivery is then rejected back to its queue instead.
 *  The parent must outlive every instruction and settlement it is told of.
 *  Main loop only.
 */
class Instruction
{
public:
    class Settlement;

    /** what became of a delivery that ran out of memory (MemoryPolicy) */
    enum class Unfit {
        // its settlement requeues it, as after a failed publication
        requeued,
        // it ran out alone: held for a back-off of its copy's own, then requeued
        held,
        // others held memory: it waits for the back-off of all, uncounted
        waiting,
        // it came back too often alone: settled for good
        settled,
    };

    /**
     *  Told when an instruction is released: the application for the main
     *  queue, an overflow queue for its deliveries.
     */
    class Parent
    {
    public:
        virtual ~Parent() = default;

        /**
         *  The attempt is over: publish the instruction with its results,
         *  keeping the settlement until the broker confirmed the publication
         *  (and marking it requeue when it did not). The instruction comes
         *  as its JSON text (Instruction::published()), which shares the
         *  document's text rather than copy it.
         */
        virtual void onProcessed(const std::shared_ptr<const PublishedText> &instruction, bool success,
                                 const std::shared_ptr<Settlement> &settlement) = 0;

        // everything made from the delivery is confirmed (or it was invalid): acknowledge it
        virtual void onDestructed(unsigned long deliveryTag) = 0;

        // a publication made from the delivery failed: reject it with requeue, so it comes again
        virtual void onRequeued(unsigned long deliveryTag) = 0;

        // the end of a hold: reject the delivery with requeue now; never throws
        virtual void reject(unsigned long deliveryTag) { onRequeued(deliveryTag); }
    };

    /**
     *  What settles the delivery: shared by the instruction and every
     *  publication made for it. The last holder tells the parent
     *  onDestructed, or onRequeued once requeue() was called, then gives
     *  back the delivery's claim on the memory ceiling: what is made from
     *  the delivery is held until then. Throws nothing out of its
     *  destructor.
     */
    class Settlement
    {
    private:
        Parent *_parent;
        uint64_t _deliveryTag;
        bool _requeue = false;
        // the parent settles the delivery itself: the end tells it nothing
        bool _handedOver = false;
        std::unique_ptr<Zorvane::Rabbit::MemoryCeiling::Claim> _claim;
        // told when the delivery is acknowledged, so that the count of its returns goes; may be null
        MemoryPolicy *_memory = nullptr;
        Zorvane::Rabbit::DeliveryTries::Delivery _delivery;

    public:
        Settlement(Parent *parent, uint64_t deliveryTag,
                   std::unique_ptr<Zorvane::Rabbit::MemoryCeiling::Claim> claim = nullptr,
                   MemoryPolicy *memory = nullptr, const Zorvane::Rabbit::DeliveryTries::Delivery &delivery = {})
            : _parent(parent), _deliveryTag(deliveryTag), _claim(std::move(claim)), _memory(memory), _delivery(delivery)
        {}
        Settlement(const Settlement &) = delete;
        Settlement &operator=(const Settlement &) = delete;
        virtual ~Settlement();

        void requeue() { _requeue = true; }
        bool requeued() const { return _requeue; }
        // as requeued, but the parent took the delivery over: nothing is told at the end but the claim
        void handOver() { _requeue = _handedOver = true; }
        uint64_t deliveryTag() const { return _deliveryTag; }
        // the bytes the delivery holds on the memory ceiling
        size_t claimed() const { return _claim ? _claim->bytes() : 0; }
        MemoryPolicy *memory() const { return _memory; }
        const Zorvane::Rabbit::DeliveryTries::Delivery &delivery() const { return _delivery; }
    };

    // one pair of the flattened "data": a null text for JSON null
    using Pair = std::function<void(const std::string &name, const char *text, size_t size)>;

    // one request header; neither text holds CR, LF or NUL
    using Header = std::function<void(const char *name, const char *value)>;

private:
    Parent *_parent;
    // What the read made of the document: its text, its request body and
    // headers, and the place of a result in the text. While held, an
    // instruction keeps that and not its values, which cost libfastjson up
    // to some 160 times the text (a document of 200,000 zeros). The
    // document is built from the text only when asked for and dropped
    // again by release(); the service's own steps never ask for it.
    Preparation _prepared;
    // the document's text, taken from the preparation: shared with every publication made of it, which
    // writes it where it lies, so that no text is copied on the loop whatever its size
    std::shared_ptr<const std::string> _text;
    mutable Zorvane::JSON::Value _message;
    // the document was given and is kept: release() keeps it
    bool _kept = false;
    SigningKey _key;
    Zorvane::Browse::Url _url;
    // the result object of this attempt, also an element of "results"; JSON null until the first value
    Zorvane::JSON::Value _result;
    // made last: a constructor that throws must not settle the delivery, which the reader settles itself
    std::shared_ptr<Settlement> _settlement;

public:
    /**
     *  Takes the parsed message. A "sign" member with an id or a key path
     *  loads the key, whose path must resolve inside the key directory.
     *  Throws (std::runtime_error or Zorvane::OpenSSL::Exception) for an
     *  unusable key or URL; the delivery is then not acknowledged by this
     *  object, which was never made. The claim, when given, is held by the
     *  settlement.
     */
    Instruction(Parent *parent, Zorvane::JSON::Value message, uint64_t deliveryTag, const KeyDirectory &keys,
                std::unique_ptr<Zorvane::Rabbit::MemoryCeiling::Claim> claim = nullptr);

    /**
     *  The same, from what the read made of the message (Preparation::of):
     *  the document is built again from its text only when asked for, so
     *  that what is held is proportional to the text.
     */
    Instruction(Parent *parent, Preparation prepared, uint64_t deliveryTag, const KeyDirectory &keys,
                std::unique_ptr<Zorvane::Rabbit::MemoryCeiling::Claim> claim, MemoryPolicy *memory = nullptr,
                const Zorvane::Rabbit::DeliveryTries::Delivery &delivery = {});
    Instruction(const Instruction &) = delete;
    Instruction &operator=(const Instruction &) = delete;

    // publishes when a result was recorded and nothing failed, then lets the settlement go; throws nothing
    virtual ~Instruction();

private:
    // the result's publication as the instruction ends
    void report();

public:
    /**
     *  The whole call instruction with the results of its attempts, this
     *  one's included: built from the text when it is not held, valid until
     *  release() or the next call that builds it.
     */
    const Zorvane::JSON::Value &message() const;
    /** the message's "data" (JSON null when absent) */
    Zorvane::JSON::Value data() const { return message()["data"]; }
    /** drops the document's values until they are asked for again; the text and this attempt's result stay */
    void release() const;

    /**
     *  The JSON text of message(), made without building the document: the
     *  document's text with this attempt's result, when it has one, joined
     *  to its "results".
     */
    std::string text() const;
    /**
     *  The same as published: the document's text shared, this attempt's
     *  result (when it has one) joined as a small middle piece. Costs the
     *  result's writing, never a pass over the text; throws std::bad_alloc.
     */
    std::shared_ptr<const PublishedText> published() const;
    /** the elements of message()'s "results" when it is an array, this attempt's result included */
    uint64_t attempts() const;
    /**
     *  The request body, its content type and the "Digest" value of a
     *  signed call (empty when not made), made when the instruction was
     *  read (false when they were not: its size passed the limit, or
     *  memory ran out); the instruction holds them no more.
     */
    bool takeBody(std::string &body, std::string &contentType, std::string &digest);
    /** the request body made at the read goes: the instruction is parked, not called */
    void dropBody();

private:
    // the document's "results", made an array first when it is absent or not one
    Zorvane::JSON::Value results() const;

public:
    const SigningKey &key() const { return _key; }
    const Zorvane::Browse::Url &url() const { return _url; }
    const Zorvane::JSON::Value &result() const { return _result; }
    /** the size of the request body its call writes */
    const RequestBody::Size &body() const { return _prepared.size; }
    /**
     *  What settles the delivery, the only holder of its tag and of whether
     *  it is requeued: a publication made for the instruction that failed
     *  marks it requeue, so no result is published and the delivery comes
     *  again.
     */
    const std::shared_ptr<Settlement> &settlement() const { return _settlement; }

    /**
     *  Its call or its result could not be written for want of memory: no
     *  attempt. The memory policy it was read under decides (its document's
     *  text is what goes to the failure key at the last, shared, never
     *  copied); without one the delivery is requeued.
     */
    Unfit unfit();

    /**
     *  Sets one member of this attempt's result object. The first value of
     *  an attempt appends a new result object to "results" (made an array
     *  first when it is absent or not one).
     */
    void result(const char *name, const Zorvane::JSON::Value &value);

    // whether the attempt's result has a "code" from 200 to 299 and no "error"
    bool success() const;

    // "connections" when it is a JSON integer, else the fallback
    uint64_t connections(uint64_t fallback) const;

    // a member of "headers" that is not passed on, and why
    using Skipped = std::function<void(const char *name, const char *reason)>;

    /**
     *  Calls the callback for each string member of "headers", in order, and
     *  returns how many it passed. A name that is not an HTTP token or a
     *  value with CR, LF or NUL would let the instruction write header lines
     *  of its own choice: such a member is skipped and told to skipped.
     */
    size_t headers(const Header &callback, const Skipped &skipped = nullptr) const;

    /**
     *  Flattens a "data" object one level: a member N holding an object
     *  gives N[M] for each of its members M, an array gives N[] for each
     *  element, anything else N itself. Nothing when "data" is no object.
     */
    void members(const Pair &callback) const;
};
