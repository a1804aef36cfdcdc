#pragma once
#include <cstddef>
#include <string>

#include "json/value.h"

/**
 *  The body of a call and its content type, as an instruction's "data" and
 *  "content-type" say: the text of a "data" that is no object when a
 *  content type is given, else "data" flattened (Instruction::flatten) and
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
