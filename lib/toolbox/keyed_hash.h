#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace Zorvane::Toolbox {

/**
 *  The hash of every table keyed by text that someone outside chooses
 *  (member names, URLs, host names, header names): SipHash-1-3 under a key
 *  drawn from getrandom(2) once per process. The standard library's string
 *  hash has a fixed, public seed and can be run backwards, so whoever has
 *  read our code can make any number of texts share one bucket and turn
 *  each look-up into a walk along all of them; under a secret key no text
 *  can be chosen for its bucket. Transparent: a table of strings is looked
 *  up with a string_view.
 */
class KeyedHash
{
public:
    using is_transparent = void;

    struct Key
    {
        uint64_t first;
        uint64_t second;
    };

    size_t operator()(std::string_view text) const noexcept { return sipHash13(processKey(), text); }

    // the key of this process, drawn at its first use and kept to the end
    static const Key &processKey() noexcept;

    // SipHash with one compression and three finalisation rounds, as
    // tables use it, and with two and four, as the reference values are
    static uint64_t sipHash13(const Key &key, std::string_view text) noexcept;
    static uint64_t sipHash24(const Key &key, std::string_view text) noexcept;
    // the same of the pieces' concatenation, which is never made
    static uint64_t sipHash24(const Key &key, std::initializer_list<std::string_view> pieces) noexcept;

    /**
     *  SipHash-2-4 of a text given piece by piece as it arrives (the body
     *  frames of a message): each piece is read once, in its turn, and the
     *  result is sipHash24 of the pieces run together; or, made by
     *  stream13, sipHash13 of them.
     */
    class Stream
    {
    public:
        explicit Stream(const Key &key) noexcept : Stream(key, 2, 4) {}
        /** the stream of SipHash-1-3, as tables use it */
        static Stream stream13(const Key &key) noexcept { return Stream(key, 1, 3); }
        void add(std::string_view piece) noexcept;
        /** the hash of what was added so far; more may still be added */
        uint64_t finish() const noexcept;

    private:
        Stream(const Key &key, int compression, int finalization) noexcept;

        uint64_t _words[4];
        // the bytes of a word begun, the first lowest, and how many were added in all
        uint64_t _partial = 0;
        uint64_t _length = 0;
        int _compression;
        int _finalization;
    };
};

}
