#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "json/function.h"

namespace Zorvane::JSON {

/**
 *  The text handed to libfastjson, made so that nothing it reads comes out
 *  changed. libfastjson clamps an integer beyond the 64-bit range to the
 *  nearest limit, and keeps member names as C strings, cut at a NUL (two
 *  names that differ after it merge). So an integer that does not fit goes
 *  to libfastjson as a marked string (a byte that no UTF-8 text holds, then
 *  its index), and restore() puts it back as a number that keeps its
 *  digits; a member name that holds a NUL refuses the text.
 *
 *  The text must be UTF-8 (Value::parse repairs it first): that is what
 *  keeps a string of the text from looking like a mark. Most texts hold no
 *  run of 19 digits and no \u0000: one quick pass finds that, and they go
 *  to libfastjson as they are. Lives for one parse; the text must outlive it.
 */
class ParseInput
{
private:
    std::string_view _text;
    // the text with marks, when it holds an integer that does not fit
    std::string _marked;
    // the digits of each marked integer, by its index
    std::vector<std::string> _integers;
    const char *_refusal = nullptr;

    // the number a marked string stands for (a new reference), or null
    fjson_object *integer(fjson_object *value) const;

    // replaces the marked strings inside a container
    void restoreInside(fjson_object *container) const;

public:
    static constexpr const char *nulInName = "member name holds a NUL";

    explicit ParseInput(std::string_view text);
    ParseInput(const ParseInput &) = delete;
    ParseInput &operator=(const ParseInput &) = delete;
    virtual ~ParseInput() = default;

    // the text for libfastjson
    std::string_view text() const { return _integers.empty() ? _text : std::string_view(_marked); }

    // why the text is refused although libfastjson would read it, or null
    const char *refusal() const { return _refusal; }

    // the value libfastjson read, with each marked integer a number again
    // that writes its digits; takes over the reference and returns one
    fjson_object *restore(fjson_object *value) const;
};

}
