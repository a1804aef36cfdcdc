#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "json/function.h"
#include "toolbox/position_set.h"

namespace Zorvane::JSON {

/**
 *  Why a text was refused, and where: the byte offset from the start of the
 *  text at which the reader found the fault (the text's size when it ended
 *  too soon). No reason: nothing was refused.
 */
struct Refusal
{
    const char *reason = nullptr;
    size_t offset = 0;

    explicit operator bool() const { return reason != nullptr; }

    // whether it is the refusal of this reason (a Reader constant; the
    // texts are compared, as each library may hold its own copy)
    bool is(const char *which) const { return reason != nullptr && std::strcmp(reason, which) == 0; }

    // "JSON refused: <reason> at byte <offset>", the line operators see
    std::string text() const;
};

/**
 *  The one reader of JSON text from outside: RFC 8259 JSON, of which the
 *  first complete value is taken and the text after it ignored (a number
 *  that ends the text is complete). It builds the libfastjson values
 *  itself, in time and memory proportional to the text: each member is
 *  added to its object as new, its name checked against the object's other
 *  names in a hash set, so no member is compared with all the others (a
 *  name given twice keeps its last value, in its first place). The set's
 *  hash is keyed per process (Toolbox::KeyedHash): names made to share a
 *  bucket of a known hash share none here, so the time stays proportional
 *  to the text whoever chose the names.
 *
 *  Refused, with a reason and an offset: anything that is not JSON (a
 *  comment, single quotes, NaN, a trailing comma, a leading zero, a control
 *  character in a string), a member name that holds a NUL (libfastjson
 *  keeps names as C strings and would cut it), and texts nested deeper than
 *  maxDepth or holding more than maxValues values: each value costs
 *  libfastjson some 100 to 300 bytes, so the bounds keep one text from
 *  taking the service's memory and time.
 *
 *  Kept as it came: an integer beyond 64 bits becomes a double that writes
 *  its digits, and "-0" one that writes "-0". Bytes in strings that are not UTF-8 are read as a browser
 *  reads them (U+FFFD for each invalid sequence), as are lone surrogate
 *  escapes, so every string read is UTF-8. One reader reads one text.
 */
class Reader
{
public:
    static constexpr size_t maxDepth = 32;
    static constexpr size_t maxValues = 1000000;

    // The reasons of a refusal.
    static constexpr const char *endsInside = "text ends inside a value";
    static constexpr const char *unexpected = "unexpected character";
    static constexpr const char *comment = "comments are not JSON";
    static constexpr const char *singleQuote = "single quotes are not JSON";
    static constexpr const char *notANumber = "NaN and Infinity are not JSON";
    static constexpr const char *badLiteral = "unknown literal";
    static constexpr const char *leadingZero = "number with a leading zero";
    static constexpr const char *noFraction = "number without digits after its point";
    static constexpr const char *noExponent = "number without digits in its exponent";
    static constexpr const char *noDigits = "number without digits";
    static constexpr const char *trailingComma = "trailing comma";
    static constexpr const char *nameNotString = "member name is not a string";
    static constexpr const char *noColon = "colon expected after a member name";
    static constexpr const char *noSeparator = "comma or closing bracket expected";
    static constexpr const char *controlCharacter = "control character in a string";
    static constexpr const char *badEscape = "invalid escape in a string";
    static constexpr const char *nulInName = "member name holds a NUL";
    static constexpr const char *tooLong = "string too long";
    static constexpr const char *tooDeep = "nested deeper than 32 levels";
    static constexpr const char *tooMany = "more than 1000000 values";
    static constexpr const char *noMemory = "out of memory";
    static constexpr const char *stopped = "read stopped";

    /** values read between two looks at the stop flag */
    static constexpr size_t stopCheck = 4096;
    /**
     *  bytes of a string read between two looks at the stop flag: a string
     *  of megabytes is one value, and its escapes alone take seconds to
     *  decode on a busy machine
     */
    static constexpr size_t stopBytes = size_t(1) << 16;

    explicit Reader(std::string_view text);
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;
    // releases whatever a refused text left half built
    virtual ~Reader();

    /**
     *  Reads the first value: a new reference the caller owns, or null for
     *  JSON null and for a refused text (refusal() tells them apart).
     */
    fjson_object *read();

    const Refusal &refusal() const { return _refusal; }

    /**
     *  A read that finds the flag set (by another thread) gives up, refused
     *  as stopped: a document of a million values takes seconds to read,
     *  and its owner may have to end sooner. The flag is looked at every
     *  stopCheck values and, inside strings, every stopBytes bytes; it must
     *  outlive the read.
     */
    void stopWhen(const std::atomic<bool> *flag) { _stop = flag; }

    // the offset just behind the value read
    size_t end() const { return _at; }

private:
    // one member of an object being read; its name lies in _names
    struct Member
    {
        size_t name;
        size_t length;
        fjson_object *value;
    };

    // member indices of one object, hashed and compared by name
    struct NameHash
    {
        const Reader *reader;
        size_t operator()(size_t member) const;
    };
    struct NameEqual
    {
        const Reader *reader;
        bool operator()(size_t a, size_t b) const;
    };
    using Index = Toolbox::PositionSet<NameHash, NameEqual>;

    // one container being read: an array is built as its elements come,
    // an object's members wait in _members until it closes
    struct Frame
    {
        fjson_object *array;
        size_t firstMember;
        size_t names;
        // the member whose value is read next
        size_t pending;
        std::unique_ptr<Index> index;
    };

    std::string_view _text;
    const std::atomic<bool> *_stop = nullptr;
    size_t _at = 0;
    size_t _values = 0;
    // the offset inside a string from which on the stop flag is looked at next
    size_t _nextLook = stopBytes;
    Refusal _refusal;
    std::vector<Frame> _frames;
    std::vector<Member> _members;
    // the names of the open objects' members, each followed by a NUL
    std::string _names;
    // a string value that needed decoding, or a number's text
    std::string _scratch;

    bool refuse(const char *reason, size_t offset);
    bool refuseHere(const char *reason) { return refuse(reason, _at); }

    void skipSpace();
    bool atEnd() const { return _at >= _text.size(); }

    // a new value where one is due; false when refused
    bool value(fjson_object *&result, bool &opened);
    bool scalar(fjson_object *&result);
    bool literal(fjson_object *&result);
    bool number(fjson_object *&result);
    bool integer(size_t start, fjson_object *&result);
    bool string(fjson_object *&result);
    // moves at past the bytes a string holds as they are, gathering their bits in seen; false when stopped
    bool plainRun(size_t &at, unsigned char &seen);
    // whether the stop flag is set, looked at only once at reaches the next look due
    bool stopDue(size_t at);
    // the text of a string starting at its quote, appended to the target
    bool decode(std::string &target);
    bool escape(std::string &target);
    bool hex(uint32_t &code);

    bool open(bool object);
    bool name();
    bool add(fjson_object *value);
    bool remember();
    bool close(fjson_object *&result);
    // after a value inside a container: a comma or the closing bracket
    bool next(bool &closed);

    std::string_view nameOf(const Member &member) const { return {_names.data() + member.name, member.length}; }
    void release();
};

}
