#pragma once
#include <cstddef>
#include <string>

#include "json/value.h"

/**
 *  The body of a call and its content type, as an instruction's "data" and
 *  "content-type" say: the text of a "data" that is no object when a
 *  content type is given, else "data" flattened (flatten) and
 *  form-encoded.
 *
 *  A form body repeats a member's name for each of its elements, so its
 *  size is a product of two sizes of the instruction (a name of 64 KiB and
 *  4,000 zeros make 262 MB): it is measured first, in time linear in the
 *  instruction (each name is measured once, whatever it names), so that it
 *  can be counted and refused before it exists, and then made at once in
 *  room reserved for it, each name encoded once and copied per pair.
 */
class RequestBody
{
public:
    static constexpr const char *formType = "application/x-www-form-urlencoded";

    /** the largest form body an instruction may make, in bytes, when none is set */
    static constexpr size_t defaultLimit = size_t(64) << 20;

    /** what measuring a body tells */
    struct Size
    {
        size_t bytes = 0;
        // the body is "data" form-encoded
        bool form = false;

        /**
         *  A form body past the limit is refused. A text body is not: it is
         *  at most a small multiple of the instruction's text, which the
         *  broker bounds.
         */
        bool passes(size_t limit) const { return form && bytes > limit; }
    };

    /**
     *  What flattening "data" tells, in order. A member's name comes once,
     *  however many pairs it names: a pair's name is the member's name
     *  followed by "[" key "]" when it has a key, so that a name repeated
     *  per element is never copied per element.
     */
    class Pairs
    {
    public:
        virtual ~Pairs() = default;
        // a member of "data": the pairs that follow, up to the next member, are named after it
        virtual void member(const char *name, size_t size) = 0;
        // one pair: key null for a plain name, empty for "[]"; text null for JSON null
        virtual void pair(const char *key, size_t keySize, const char *text, size_t size) = 0;
    };

    /**
     *  Flattens a "data" object one level, told in parts: each member's
     *  name once, then its pairs (a member N holding an object gives N[M]
     *  for each of its members M, an array N[] for each element, anything
     *  else N itself; nothing when "data" is no object). The time is
     *  linear in the text of "data", whatever the sizes of the names the
     *  pairs repeat.
     */
    static void flatten(const Zorvane::JSON::Value &data, Pairs &pairs);

    /** whether the instruction's body is its "data" form-encoded */
    static bool form(const Zorvane::JSON::Value &message);

    /** the size of the body of the instruction */
    static Size measure(const Zorvane::JSON::Value &message);

    /**
     *  The body of the instruction and its content type; size is what
     *  measure gave, the room it is made in.
     */
    static std::string build(const Zorvane::JSON::Value &message, std::string &contentType, size_t size);

private:
    // the same, with the message's "data" at hand
    static bool form(const Zorvane::JSON::Value &message, const Zorvane::JSON::Value &data);
};
