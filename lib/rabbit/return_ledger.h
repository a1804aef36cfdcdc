#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>

#include "amqp/fields/body_pieces.h"
#include "toolbox/keyed_hash.h"

namespace Zorvane::Rabbit {

/**
 *  The publications of one channel that the broker has not answered for
 *  yet, in publication order, and which of them a returned message belongs
 *  to. basic.return carries no delivery tag: a return is matched to the
 *  oldest unsettled publication with the same exchange, routing key and
 *  body. Two publications that match are the same message, whichever
 *  counts as returned.
 *
 *  A body the publisher does not keep is known by its size and a 128-bit
 *  digest under keys drawn for this process, so whoever chooses the bodies
 *  cannot make two of them match: with the standard library's public hash
 *  a producer could make its body collide with another source's and have
 *  its returned copy settle that one. A body whose owner is given (written
 *  where it lies) is not read as it is published: most publications never
 *  come back, and a pass over megabytes on the loop for each would hold
 *  it. Its owner is kept until it is settled, and must not change the
 *  bytes meanwhile.
 *
 *  A returned message is taken as it arrives, body frame by body frame
 *  (beginReturn, returnSize, returnData, endReturn): each piece is compared
 *  with the same bytes of every kept body of its place and size still
 *  alike, and added to the returned body's digest when a digested one is
 *  among them. No step reads more than one piece of each candidate, so a
 *  message of 100 MB coming back holds the loop no longer than its frames
 *  do, and the returned body is never held whole. A return cut short (its
 *  channel or connection ended) matches nothing.
 *
 *  What it keeps per publication is a few numbers, and the owner of a kept
 *  body, from the oldest unsettled one on. Owned by the mandatory
 *  publisher's state; main loop only.
 */
class ReturnLedger
{
public:
    /** what tells one publication from another */
    struct Fingerprint
    {
        uint64_t exchange;
        uint64_t routingKey;
        uint64_t size;
        uint64_t body;
        uint64_t bodyCheck;

        bool samePlace(const Fingerprint &other) const
        {
            return exchange == other.exchange && routingKey == other.routingKey;
        }
        bool operator==(const Fingerprint &other) const = default;
    };

    static Fingerprint fingerprint(std::string_view exchange, std::string_view routingKey, std::string_view body);

    /** a publication was made: its number, one more than the last one's */
    uint64_t add(const Fingerprint &fingerprint);
    /** the same, of a body its owner keeps until settled: read only while a return of its place and size comes */
    uint64_t add(std::string_view exchange, std::string_view routingKey, std::string_view body,
                 std::shared_ptr<const void> owner);
    /** the same, of a body made of pieces the owner keeps: compared as their concatenation */
    uint64_t add(std::string_view exchange, std::string_view routingKey, const AMQP::BodyPieces &body,
                 std::shared_ptr<const void> owner);

    /** a returned message begins: its place, from basic.return; a return still under way is dropped */
    void beginReturn(std::string_view exchange, std::string_view routingKey);
    /** the size of its body, from its content header */
    void returnSize(uint64_t size);
    /** the next piece of its body, as it arrives */
    void returnData(std::string_view piece);
    /** its body is whole: the publication it belongs to counts as returned */
    void endReturn();

    /** the publication is answered for: whether it was returned first */
    bool settle(uint64_t id);

    /** the publications kept: from the oldest unsettled one to the last */
    size_t size() const { return _entries.size(); }

private:
    struct Entry
    {
        Fingerprint fingerprint{};
        bool returned = false;
        bool settled = false;
        // of the return under way's place and size, and alike so far
        bool candidate = false;
        // a body kept by its owner rather than digested, and what keeps it
        AMQP::BodyPieces body;
        std::shared_ptr<const void> owner;
    };

    // the returned message under way
    struct Return
    {
        Return(const Toolbox::KeyedHash::Key &bodyKey, const Toolbox::KeyedHash::Key &checkKey)
            : body(bodyKey), bodyCheck(checkKey)
        {}

        // its place and size; body digests made at its end
        Fingerprint fingerprint{};
        bool sized = false;
        // bytes of the body taken so far
        uint64_t taken = 0;
        // the candidates, all between these two numbers
        uint64_t from = 0;
        uint64_t to = 0;
        // the body's digests, made as it comes when a digested candidate needs them
        bool digesting = false;
        Toolbox::KeyedHash::Stream body;
        Toolbox::KeyedHash::Stream bodyCheck;
    };

    // a fingerprint of the place and size alone, its body digests still to be made
    static Fingerprint place(std::string_view exchange, std::string_view routingKey, size_t size);
    // the body digests of the fingerprint
    static void digest(Fingerprint &fingerprint, std::string_view body);
    static void digest(Fingerprint &fingerprint, const AMQP::BodyPieces &body);
    // the entry of the number, or null once it is settled and gone
    Entry *entry(uint64_t id);
    // the candidate whose body is the returned one, or null
    Entry *match();
    // the oldest unsettled one of the return's place not returned yet, or null
    Entry *oldestOfThePlace();
    // the return under way ends; no entry stays a candidate
    void dropReturn();
    // whether the kept body's bytes from the offset on are the piece's
    static bool alike(const AMQP::BodyPieces &body, uint64_t offset, std::string_view piece);

    // in publication order, from the oldest one not yet settled
    std::deque<Entry> _entries;
    // the number of the front entry; the next publication's follows the last entry's
    uint64_t _first = 1;
    std::optional<Return> _return;
};

}
