#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "json/data.h"
#include "json/processor.h"

namespace Zorvane::JSON {

class Pointer;
class Patch;
struct Refusal;

// libfastjson's type numbers
enum class Type : int { Null = 0, Boolean = 1, Double = 2, Int = 3, Object = 4, Array = 5, String = 6 };

/**
 *  A JSON value over libfastjson. Copies share the document (reference
 *  counting); clone() makes real copies. Edits through pointers work in place
 *  on the shared document and store values shared, not copied.
 *
 *  Array indices through pointers may lie at most maxIndexGap places past the
 *  end of an array (the gap fills with nulls); further ones are refused, so
 *  outside input cannot make a document allocate without bound.
 */
class Value : public Data
{
private:
    explicit Value(fjson_object *object) : Data(object) {}

public:
    static constexpr int maxIndexGap = 256;

    // takes over a reference the caller owns
    static Value adopt(fjson_object *object) { return Value(object); }

    Value() = default;
    Value(bool) = delete; // use boolean(): a bool would silently become an int
    Value(int number) : Data(function::new_int(number)) {}
    Value(int64_t number) : Data(function::new_int64(number)) {}
    Value(double number) : Data(function::new_double(number)) {}
    // a string; a null pointer gives JSON null. Bytes that are not UTF-8 are
    // read as a browser reads them (Toolbox::Utf8::repaired), so every text written is UTF-8.
    Value(const char *text) : Value(text, text ? strlen(text) : 0) {}
    Value(const char *text, size_t size);
    Value(const std::string &text) : Value(text.data(), text.size()) {}
    // an empty object or array; any other type gives JSON null
    explicit Value(Type type);
    // the value at a location, shared; throws when the location does not exist
    Value(const Value &document, const Pointer &pointer);

    Value(const Value &) = default;
    Value(Value &&) noexcept = default;
    Value &operator=(const Value &) = default;
    Value &operator=(Value &&) noexcept = default;
    ~Value() override = default;

    static Value boolean(bool value) { return Value(function::new_boolean(value)); }

    /**
     *  Reads JSON text of exactly this many bytes (no NUL is needed) with
     *  the one strict reader (json/reader.h): the first complete value is
     *  taken and the text after it ignored. Text that is not JSON, or that
     *  the reader's bounds refuse, gives JSON null and a refusal that says
     *  why and where. An integer beyond the 64-bit range becomes a double
     *  that keeps its digits (written as they came, read as the nearest
     *  double); strings read are UTF-8 (bytes that are not are read as a
     *  browser reads them).
     */
    static Value parse(const char *text, size_t size);
    // the refusal is empty when the text was read (JSON null included)
    static Value parse(const char *text, size_t size, Refusal &refusal);
    static Value parse(std::string_view text) { return parse(text.data(), text.size()); }
    // for NUL-terminated text
    static Value parseCString(const char *text);

    Type type() const { return static_cast<Type>(function::get_type(_object)); }
    bool isNull() const { return _object == nullptr; }

    // a member, shared; JSON null when absent or when this is not an object
    Value get(const char *name) const;
    Value operator[](const char *name) const { return get(name); }

    // the element of an array at a position, shared; JSON null past the end
    // and when this is not an array
    Value element(size_t position) const;

    // appends, sharing the value; a value that is not an array first becomes
    // an empty array. Refused (false) when the value contains this array or
    // the array cannot grow.
    bool append(const Data &value);

    // takes an array's element out, later ones moving down a place; false
    // past the end and when this is not an array
    bool erase(size_t position) const;

    // an object's member of that name, or an array element equal to the string
    bool has(const char *name) const;

    // calls the function with each member of an object
    void members(const std::function<void(const char *name, const Value &value)> &callback) const;

    bool equals(const Value &other) const;
    bool contains(const Value &key) const;
    // JSON null when an array of the copy cannot be filled
    Value clone(bool deep) const;

    // spaced JSON text in pieces, each string whole (a NUL as \u0000); returns
    // the number of bytes the processor took
    size_t dumpto(Processor &processor) const;
    // plain JSON text, collected in the given buffer before each write
    size_t dumpto(Processor &processor, char *buffer, size_t size) const;
    // the spaced JSON text as one string ("null" for JSON null)
    std::string json() const;
    // the same, throwing Writer::Stopped once the flag (set by another thread) is found set
    std::string json(const std::atomic<bool> *stop) const;
    // the same, telling where a value inside this one (not JSON null) begins and ends in it: false when nowhere
    std::string json(const Value &part, size_t &begin, size_t &end, bool &found) const;
    // the text the value stands for, where a text is wanted (a URL, a key,
    // a body): a string's bytes, NULs included; the spaced JSON text of
    // any other value; empty for JSON null, which stands for nothing
    std::string text() const;

    // reading and editing by pointer; see the class comment for the bounds
    Value get(const Pointer &pointer) const;
    bool test(const Pointer &pointer, const Value &value) const;
    bool set(const Pointer &pointer, const Value &value);
    bool add(const Pointer &pointer, const Value &value) const;
    bool remove(const Pointer &pointer) const;
    bool replace(const Pointer &pointer, const Value &value) const;
    // both refuse (false, nothing changed) a target inside the source
    bool move(const Pointer &from, const Pointer &path) const;
    bool copy(const Pointer &from, const Pointer &path) const;
    // all tests first, on the unchanged document: when one fails nothing
    // changes and the result is false; then the other operations in order
    bool apply(const Patch &patch) const;

    using Data::set;
};

}
