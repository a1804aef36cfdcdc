/*
 * SipHash over four 64-bit state words: the one-shot function absorbs a text as eight-byte
 * little-endian words plus a final word carrying the length, and Stream does the same across
 * pieces by saving the words between calls. Every hash shares one process key, drawn once from
 * getrandom with std::random_device as fallback.
 */
#include "toolbox/keyed_hash.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <random>

#include <sys/random.h>

namespace Zorvane::Toolbox {

namespace {

class SipState
{
public:
    explicit SipState(const KeyedHash::Key &key)
        : _v0(key.first ^ 0x736f6d6570736575ULL), _v1(key.second ^ 0x646f72616e646f6dULL),
          _v2(key.first ^ 0x6c7967656e657261ULL), _v3(key.second ^ 0x7465646279746573ULL)
    {}
    // a state kept between the pieces of a stream
    explicit SipState(const uint64_t (&words)[4]) : _v0(words[0]), _v1(words[1]), _v2(words[2]), _v3(words[3]) {}

    void store(uint64_t (&words)[4]) const
    {
        words[0] = _v0;
        words[1] = _v1;
        words[2] = _v2;
        words[3] = _v3;
    }

    void rounds(int count)
    {
        for (int i = 0; i < count; ++i) {
            _v0 += _v1;
            _v1 = std::rotl(_v1, 13) ^ _v0;
            _v0 = std::rotl(_v0, 32);
            _v2 += _v3;
            _v3 = std::rotl(_v3, 16) ^ _v2;
            _v0 += _v3;
            _v3 = std::rotl(_v3, 21) ^ _v0;
            _v2 += _v1;
            _v1 = std::rotl(_v1, 17) ^ _v2;
            _v2 = std::rotl(_v2, 32);
        }
    }

    void absorb(uint64_t word, int compression)
    {
        _v3 ^= word;
        rounds(compression);
        _v0 ^= word;
    }

    // The 0xff in v2 marks the end of the message before the finalisation rounds; the result folds
    // all four words into one.
    uint64_t finish(int finalization)
    {
        _v2 ^= 0xff;
        rounds(finalization);
        return _v0 ^ _v1 ^ _v2 ^ _v3;
    }

private:
    uint64_t _v0, _v1, _v2, _v3;
};

// the bytes as a little-endian number, whatever the machine's order
uint64_t littleEndian(const char *bytes, size_t count)
{
    uint64_t word = 0;
    for (size_t i = 0; i < count; ++i) word |= uint64_t(static_cast<unsigned char>(bytes[i])) << (8 * i);
    return word;
}

constexpr size_t wordSize = 8;

uint64_t sipHash(const KeyedHash::Key &key, std::string_view text, int compression, int finalization)
{
    SipState state(key);
    const char *at = text.data();
    // whole is the size rounded down to eight: a 13-byte text gives one full word here and a last
    // word with 5 bytes and 13 in its top byte; an empty text gives only the last word, 0.
    const size_t whole = text.size() - text.size() % wordSize;
    for (size_t done = 0; done < whole; done += wordSize, at += wordSize) {
        uint64_t word = 0;
        std::memcpy(&word, at, wordSize);
        if constexpr (std::endian::native != std::endian::little) word = littleEndian(at, wordSize);
        state.absorb(word, compression);
    }
    // the last word holds the rest and the length's lowest byte on top
    state.absorb(littleEndian(at, text.size() - whole) | uint64_t(text.size()) << 56, compression);
    return state.finish(finalization);
}

KeyedHash::Key drawKey() noexcept
{
    KeyedHash::Key key{};
    auto *bytes = reinterpret_cast<unsigned char *>(&key);
    size_t have = 0;
    while (have < sizeof(key)) {
        // getrandom may return fewer bytes than asked, so the loop adds until the key is full and
        // retries when interrupted; any other error stops it.
        ssize_t got = getrandom(bytes + have, sizeof(key) - have, 0);
        if (got > 0) have += size_t(got);
        else if (got < 0 && errno != EINTR) break;
    }
    // a kernel without getrandom(2): the random device, which reads the
    // same source through a file
    if (have < sizeof(key)) {
        // The function is noexcept, so an exception from the device is swallowed and the key keeps
        // what was drawn before.
        try {
            std::random_device device;
            key.first = uint64_t(device()) << 32 | device();
            key.second = uint64_t(device()) << 32 | device();
        } catch (...) {}
    }
    return key;
}

}

const KeyedHash::Key &KeyedHash::processKey() noexcept
{
    // A function-local static is initialised once even with several threads, so every hash in the
    // process uses one key.
    static const Key key = drawKey();
    return key;
}

uint64_t KeyedHash::sipHash13(const Key &key, std::string_view text) noexcept { return sipHash(key, text, 1, 3); }

uint64_t KeyedHash::sipHash24(const Key &key, std::string_view text) noexcept { return sipHash(key, text, 2, 4); }

uint64_t KeyedHash::sipHash24(const Key &key, std::initializer_list<std::string_view> pieces) noexcept
{
    Stream stream(key);
    for (std::string_view piece : pieces) stream.add(piece);
    return stream.finish();
}

KeyedHash::Stream::Stream(const Key &key, int compression, int finalization) noexcept
    : _compression(compression), _finalization(finalization)
{
    SipState(key).store(_words);
}

void KeyedHash::Stream::add(std::string_view piece) noexcept
{
    // The state is rebuilt from _words and stored back at the end, so finish() can work on a copy
    // and the stream can go on afterwards.
    SipState state(_words);
    const char *at = piece.data();
    size_t left = piece.size();
    // first the word the last piece began
    for (; left > 0 && _length % wordSize != 0; ++at, --left, ++_length) {
        // Example: after a 5-byte piece _length is 5; a 10-byte piece then spends 3 bytes here
        // completing and absorbing the word, leaving 7 for the partial word below.
        _partial |= uint64_t(static_cast<unsigned char>(*at)) << (8 * (_length % wordSize));
        if ((_length + 1) % wordSize == 0) {
            state.absorb(_partial, _compression);
            _partial = 0;
        }
    }
    for (; left >= wordSize; at += wordSize, left -= wordSize, _length += wordSize) {
        uint64_t word = 0;
        std::memcpy(&word, at, wordSize);
        if constexpr (std::endian::native != std::endian::little) word = littleEndian(at, wordSize);
        state.absorb(word, _compression);
    }
    // the start of a word the next piece ends
    if (left > 0) {
        // Plain assignment is enough: reaching here means _length was a multiple of eight, and
        // _partial is always 0 then.
        _partial = littleEndian(at, left);
        _length += left;
    }
    state.store(_words);
}

uint64_t KeyedHash::Stream::finish() const noexcept
{
    SipState state(_words);
    // The same last word as the one-shot hash; _length << 56 keeps only its lowest byte.
    state.absorb(_partial | _length << 56, _compression);
    return state.finish(_finalization);
}

}
