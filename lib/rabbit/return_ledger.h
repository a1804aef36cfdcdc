#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>

#include "amqp/fields/body_pieces.h"

namespace Zorvane::Rabbit {

/**
 *  The publications of one channel that the broker has not answered for
 *  yet, in publication order, and which of them a returned message belongs
 *  to. basic.return carries no delivery tag: a return is matched to the
 *  oldest unsettled publication with the same exchange, routing key and
 *  body. Bodies are not kept (they may be megabytes each); each is known
 *  by its size and a 128-bit digest under keys drawn for this process, so
 *  whoever chooses the bodies cannot make two of them match: with the
 *  standard library's public hash a producer could make its body collide
 *  with another source's and have its returned copy settle that one. Two
 *  publications that match are the same message, whichever counts as
 *  returned.
 *
 *  A body whose owner is given (a large one, written where it lies) is
 *  digested only when a message comes back to its place with its size:
 *  most publications are never returned, and a pass over megabytes on the
 *  loop for each would hold it. Its owner is kept until it is digested or
 *  settled, and must not change the bytes meanwhile.
 *
 *  What it keeps per publication is a few numbers, and the owner of a body
 *  not yet digested, from the oldest unsettled one on. Owned by the
 *  mandatory publisher's state; main loop only.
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
    /** the same, of a body the owner keeps: digested only should a message of its place and size come back */
    uint64_t add(std::string_view exchange, std::string_view routingKey, std::string_view body,
                 std::shared_ptr<const void> owner);
    /** the same, of a body made of pieces the owner keeps: digested as their concatenation */
    uint64_t add(std::string_view exchange, std::string_view routingKey, const AMQP::BodyPieces &body,
                 std::shared_ptr<const void> owner);

    /** a message came back: the publication it belongs to counts as returned */
    void returned(const Fingerprint &fingerprint);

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
        // a body not digested yet, and what keeps it
        AMQP::BodyPieces body;
        std::shared_ptr<const void> owner;
    };

    // a fingerprint of the place and size alone, its body digests still to be made
    static Fingerprint place(std::string_view exchange, std::string_view routingKey, size_t size);
    // the body digests of the fingerprint
    static void digest(Fingerprint &fingerprint, std::string_view body);
    static void digest(Fingerprint &fingerprint, const AMQP::BodyPieces &body);

    // in publication order, from the oldest one not yet settled
    std::deque<Entry> _entries;
    // the number of the front entry; the next publication's follows the last entry's
    uint64_t _first = 1;
};

}
