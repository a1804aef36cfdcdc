#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <iconv.h>

namespace Zorvane::Filter {

/**
 *  The iconv converters of this thread kept open for the next text of the
 *  same charsets: a header may hold thousands of encoded words, and opening
 *  a converter costs far more than decoding a short word (glibc loads the
 *  charset's module again once its last converter closed, some 1.5 ms).
 *
 *  The charsets one message may name are bounded: while a Scope is open on
 *  the thread, at most charsetsPerMessage distinct conversions are used, each
 *  opened once however its words alternate; a word of a further charset is
 *  refused without asking iconv (it stays undecoded). The readers of a text
 *  open a Scope of their own when none is open, so a text is one message to
 *  them; a Header opens its message's. Outside any Scope the converters kept
 *  are the most recently used. A name longer than any charset's is never
 *  asked for. A converter is lent out whole (a second text of the same
 *  charsets at the same time gets another) and comes back reset to its
 *  initial state, so no text sees what the one before left.
 *
 *  A message's text may be registered with its Budget (Registration, as an
 *  Object does): a Scope opened on a text that lies within it, and budgetOf
 *  such a text, then take that message's Budget, so that a part of the
 *  message or a field read from it on its own is still the message.
 */
class Converters
{
private:
    struct Slot;
    struct Cache;

public:
    // longer than the name of any charset iconv knows: a longer name is never asked for
    static constexpr size_t longestName = 64;
    // the distinct conversions one message may use; as many converters are kept per thread
    static constexpr size_t charsetsPerMessage = 32;

    // a converter from one charset into another ("to//TRANSLIT"); owned by
    // its holder, who keeps it on the thread that took it
    class Lease
    {
    private:
        iconv_t _descriptor;
        // the slot it came from, or null for one closed when it goes
        Slot *_slot;

        friend class Converters;
        Lease(iconv_t descriptor, Slot *slot) : _descriptor(descriptor), _slot(slot) {}

    public:
        Lease(Lease &&other) noexcept : _descriptor(other._descriptor), _slot(other._slot)
        {
            other._descriptor = reinterpret_cast<iconv_t>(-1);
            other._slot = nullptr;
        }
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;
        Lease &operator=(Lease &&) = delete;
        ~Lease();

        // false when iconv knows no such conversion, or the message named too many
        bool opened() const;
        iconv_t descriptor() const { return _descriptor; }
    };

    /**
     *  The bytes of encoded words a message's decoders read, and the bytes
     *  they decoded them to: what may still be decoded is a first allowance
     *  and growth / per times the message's bytes (or the bytes of its
     *  words read, when more), whatever reads them
     */
    struct Decoding
    {
        size_t encoded = 0;
        size_t decoded = 0;

        size_t left(size_t first, size_t growth, size_t per = 1, size_t bytes = 0) const
        {
            const size_t room = first + growth * std::max(bytes, encoded) / per;
            return room > decoded ? room - decoded : 0;
        }
    };

    /**
     *  The conversions one message has used (at most charsetsPerMessage),
     *  each as its source and target names joined by a zero byte, and what
     *  its encoded words decoded to, so that every reader and writer of the
     *  message draws on one allowance. A word is charged once where it
     *  stands in the message: the texts placed with the Budget (the
     *  message's, its parts', a list's copy of a field, placed at the bytes
     *  it was copied from) give each byte a key, and a word charged at a key
     *  is decoded again without a charge, whoever reads it, however often.
     *  A copy whose source is not placed (a caller's own copy of a field or
     *  of a part) takes the keys of an earlier text of the same bytes, kept
     *  by a keyed hash of them after that text went, so that a copy made
     *  again costs nothing more either; the keys kept for texts gone stay
     *  within twice the message's bytes, the oldest given back first, so
     *  that a reader of copies, however often it reads, holds no more than
     *  the message. A copy of bytes the message holds whole (a field value,
     *  a part) takes the message's own keys, found in an index of the
     *  message's Segments by their keyed hash, built once per message when a
     *  copy first misses, so that even the first copy costs nothing more
     *  than the message's own read. Kept by the message; any thread that
     *  reads a part of it may use it.
     */
    class Budget : public std::enable_shared_from_this<Budget>
    {
    public:
        /**
         *  The ranges of a message's text (offset and size) a caller may copy
         *  whole, given to found: read from its bytes alone, never through a
         *  Budget or a converter, since it is asked with the Budget locked
         */
        using Segments = void (*)(const char *text, size_t size, const std::function<void(size_t, size_t)> &found);

    private:
        // a range of the message that may hold an encoded word, by the keyed hash of its bytes
        struct Segment
        {
            uint64_t digest;
            uint32_t offset;
            uint32_t size;
        };
        // a text placed: its keys, the block of keys they lie in, and its placements (a second reader of the
        // same text, or a text within it, counts on it, so that none loses it when another ends)
        struct Range
        {
            const char *end;
            size_t key;
            size_t block;
            size_t count;
        };
        // keys given to the bytes of one text: held by the ranges placed on them, then kept by their hash
        struct Block
        {
            size_t size;
            size_t ranges = 0;
            // the keyed hash of its bytes, for a text that is a copy; 0 for none (the message, hashed never)
            uint64_t digest = 0;
            // when it was kept after its last range went, the oldest given back first
            uint64_t kept = 0;
        };
        mutable std::mutex _lock;
        std::vector<std::string> _pairs;
        Decoding _decoding;
        // the texts placed, by where each starts
        std::map<const char *, Range, std::less<>> _ranges;
        // the blocks of keys, by their first key, and those with a digest by it
        std::map<size_t, Block> _blocks;
        std::unordered_map<uint64_t, size_t> _copies;
        // the next key given, those of the blocks held, and of those no range holds, by when each was kept
        size_t _keys = 0;
        size_t _heldKeys = 0;
        size_t _keptKeys = 0;
        std::map<uint64_t, size_t> _kept;
        uint64_t _clock = 0;
        // the message: the largest text placed with keys of its own while it lives (found in O(1), not among
        // the ranges), and the most bytes of one such text, which the room grows with: never a list's copy
        // of a part of it
        const char *_message = nullptr;
        size_t _messageSize = 0;
        size_t _bytes = 0;
        // how the message divides, and the index of its segments for the message at _indexed (built when
        // a copy first misses, given back with the message)
        Segments _segments = nullptr;
        std::vector<Segment> _index;
        const char *_indexed = nullptr;
        // a bit for each key at which a word was charged
        std::vector<uint64_t> _charged;
        // a word did not fit in the room: no word not charged yet is decoded again, so that those past the room
        // cost no conversion each, and every read leaves the same words as they were read
        bool _full = false;

        static constexpr size_t noKey = SIZE_MAX;
        // these with the lock held
        size_t keyOf(const char *text) const;
        // keys for a text of so many bytes: those of an earlier copy of the same digest, else a block of its own
        size_t block(size_t size, uint64_t digest);
        void index();
        // the key in the message of a copy of bytes it holds as a segment, or noKey
        size_t messageKey(const char *text, size_t size, uint64_t digest);
        void release(size_t first);
        void forget(size_t first);
        void compact();
        bool known(const char *from, const char *to) const;

    public:
        // whether the conversion is one of the message's, made one when there is room
        bool admit(const char *from, const char *to);
        bool holds(const char *from, const char *to) const;
        size_t size() const;

        /**
         *  Places a text of the message: its bytes take the keys of those
         *  at origin when origin lies in a text placed (a copy of them),
         *  else those of an earlier copy of the same bytes, else keys of
         *  their own. A text placed already, or one within it, counts on
         *  its place. Returns what to give unplace() before its bytes go,
         *  null for an empty text.
         */
        const char *place(const char *text, size_t size, const char *origin);
        // how the message's text divides into ranges a caller may copy: the same for every message of a kind
        void segmentBy(Segments segments);
        void unplace(const char *placed);
        // the start of the text placed as the message's own, or null
        const char *text() const;
        // the keys held for the texts placed and those kept: within a few times the message's bytes
        size_t keys() const;
        // the ranges of the message in the index of its segments, 16 bytes each: none until a copy missed
        size_t segments() const;

        /**
         *  What the encoded word at word, of size bytes, may still decode
         *  to under the message's room (first, and growth / per times the
         *  message's bytes); SIZE_MAX for a word charged before
         */
        size_t room(const char *word, size_t size, size_t first, size_t growth, size_t per) const;
        // the word decoded to so many bytes: charged, once at its key
        void charge(const char *word, size_t size, size_t decoded);
        // a word the room given by room() could not hold: the room is full for every word not charged yet
        void fill();
        Decoding decoding() const;
    };

    /**
     *  The message whose words this thread converts until the Scope ends:
     *  the Budget given, or one of the Scope's own. A Scope opened while
     *  another is open on the thread changes nothing (the outer message
     *  holds). Lives on the stack of the thread that opened it.
     */
    class Scope
    {
    private:
        // the budget installed, held while the Scope is
        std::shared_ptr<Budget> _held;
        Cache *_cache;
        bool _installed;

        void install(Budget &budget);

    public:
        Scope();
        explicit Scope(Budget &budget);
        // the Budget of the registered message whose text holds text, else one of its own
        explicit Scope(const void *text);
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;
        ~Scope();
    };

    /**
     *  A message's text and its Budget, known to budgetOf() and Scope(text)
     *  while the Registration lives, or another of the same text or of one
     *  holding it (a second header read from it): a text within it is the
     *  message, whichever reader ends first. Texts registered at once with
     *  different budgets do not overlap (each is a block of its own).
     */
    class Registration
    {
    private:
        // what the registry and the budget gave: a second reader of the text counts on the first's
        const char *_text = nullptr;
        std::shared_ptr<Budget> _placed;
        const char *_placedText = nullptr;

    public:
        // placed with the budget at the keys of origin's bytes (Budget::place), or its own when null
        Registration(const char *text, size_t size, std::shared_ptr<Budget> budget, const char *origin = nullptr);
        Registration(const Registration &) = delete;
        Registration &operator=(const Registration &) = delete;
        ~Registration();
    };

    /**
     *  The Budget a message read from text joins: that of the Scope open on
     *  this thread (when it is held by a shared pointer), else that of the
     *  registered message whose text holds text, else a new one
     */
    static std::shared_ptr<Budget> budgetOf(const void *text);
    // the Budget of the Scope open on this thread, or null
    static Budget *current();

    // a converter of its own, closed when the lease goes
    static Lease open(const char *from, const char *to);
    // one kept open from an earlier text of the same charsets, else a new one
    // kept for the next (and iconv's refusal of a conversion is kept too);
    // none without asking iconv for a charset beyond the open Scope's bound.
    // Throws std::bad_alloc when iconv lacks the memory to open one, which
    // is no fault of the charset's name
    static Lease take(const char *from, const char *to);
    // the converters this thread asked iconv to open so far
    static uint64_t opened();
    // the converters this thread took so far, one per text converted
    static uint64_t taken();
};

}
