/*
 * Builds, reads, compares, copies and writes Values held as libfastjson objects in _object.
 * Parsing goes through the strict Reader, and each text form goes through a Writer into a
 * Processor, with StringProcessor gathering one string. Values handed out by get, element and
 * members each hold their own reference (function::get) to a part of the shared document. equals,
 * contains and clone recurse through arrays and objects.
 */
#include "json/value.h"

#include <climits>
#include <cstring>
#include <utility>

#include "json/reach.h"
#include "json/reader.h"
#include "json/writer.h"
#include "toolbox/utf8.h"

namespace Zorvane::JSON {

namespace {

// bytes json() reserves before the text is written
constexpr size_t textReserve = 512;

// bytes the spaced form collects before each write to its processor
constexpr size_t spacedBuffer = 4096;

// bytes collected while a number is written
constexpr size_t numberBuffer = 64;

// a double that writes the same text: the one it was parsed from (an
// integer beyond 64 bits keeps its digits so), not its value's
Value copyDouble(fjson_object *number)
{
    // The plain Writer prints the double through libfastjson's own number writer, and the new
    // double is given that text to write from then on.
    StringProcessor text;
    char buffer[numberBuffer];
    Writer writer(text, buffer, sizeof(buffer), false);
    writer.value(number);
    writer.finish();
    return Value::adopt(function::new_double_s(function::get_double(number), text.text.c_str()));
}

}

Value::Value(const char *text, size_t size) : Data(nullptr)
{
    if (text == nullptr) return;
    std::string_view bytes(text, size);
    std::string repaired;
    // bytes then views repaired, which must outlive the new_string_len call below; text over
    // INT_MAX bytes leaves JSON null.
    if (!Toolbox::Utf8::valid(bytes)) bytes = repaired = Toolbox::Utf8::repaired(bytes);
    // libfastjson takes string lengths as int
    if (bytes.size() <= INT_MAX) _object = function::new_string_len(bytes.data(), static_cast<int>(bytes.size()));
}

Value::Value(Type type) : Data(nullptr)
{
    if (type == Type::Object) _object = function::new_object();
    else if (type == Type::Array) _object = function::new_array();
}

Value Value::parse(const char *text, size_t size, Refusal &refusal)
{
    // A null pointer is read as zero bytes, so the reader never gets a null pointer with a size.
    Reader reader({text ? text : "", text ? size : 0});
    Value value(reader.read());
    refusal = reader.refusal();
    return value;
}

Value Value::parse(const char *text, size_t size)
{
    // The refusal is dropped here, so text that is not JSON and the text null both give JSON null.
    Refusal refusal;
    return parse(text, size, refusal);
}

Value Value::parseCString(const char *text) { return text ? parse(text, strlen(text)) : Value(); }

Value Value::get(const char *name) const
{
    fjson_object *member = nullptr;
    if (function::get_type(_object) != fjson_type_object) return Value();
    if (!function::object_get_ex(_object, name, &member)) return Value();
    return Value(function::get(member));
}

bool Value::erase(size_t position) const
{
    if (type() != Type::Array || position >= size() || position > INT_MAX) return false;
    function::array_del_idx(_object, static_cast<int>(position));
    return true;
}

bool Value::append(const Data &value)
{
    if (function::get_type(_object) != fjson_type_array) reset(function::new_array());
    // A value that reaches this array would make a cycle once stored, so it is refused; the
    // conversion to an array above stays even then.
    if (reaches(value.object(), _object)) return false;
    // The new element goes at index length and holds its own reference; array_put_idx gives 0 on
    // success.
    int index = static_cast<int>(function::array_length(_object));
    return function::array_put_idx(_object, index, function::get(value.object())) == 0;
}

Value Value::element(size_t position) const
{
    if (type() != Type::Array || position >= function::array_length(_object) || position > INT_MAX) return Value();
    return Value(function::get(function::array_get_idx(_object, static_cast<int>(position))));
}

bool Value::has(const char *name) const
{
    switch (type()) {
    case Type::Object: return function::object_get_ex(_object, name, nullptr);
    // For example, ["a",1] has "a" but not "1", since the string "1" does not equal the number 1.
    case Type::Array: return contains(Value(name));
    default: return false;
    }
}

void Value::members(const std::function<void(const char *, const Value &)> &callback) const
{
    if (type() != Type::Object) return;
    auto iterator = function::iter_begin(_object);
    auto end = function::iter_end(_object);
    for (; !function::iter_equal(&iterator, &end); function::iter_next(&iterator)) {
        const Value member(function::get(function::iter_peek_value(&iterator)));
        callback(function::iter_peek_name(&iterator), member);
    }
}

bool Value::equals(const Value &other) const
{
    // Two JSON nulls also meet here, since both objects are null.
    if (this == &other || _object == other._object) return true;
    if (type() != other.type()) return false;
    switch (type()) {
    case Type::Null: return true;
    case Type::Boolean: return function::get_boolean(_object) == function::get_boolean(other._object);
    case Type::Double: return function::get_double(_object) == function::get_double(other._object);
    case Type::Int: return function::get_int64(_object) == function::get_int64(other._object);
    case Type::String:
        return size() == other.size() &&
               memcmp(function::get_string(_object), function::get_string(other._object), size()) == 0;
    case Type::Array: {
        if (size() != other.size()) return false;
        for (size_t i = 0; i < size(); ++i) {
            int index = static_cast<int>(i);
            Value mine(function::get(function::array_get_idx(_object, index)));
            Value theirs(function::get(function::array_get_idx(other._object, index)));
            if (!mine.equals(theirs)) return false;
        }
        return true;
    }
    case Type::Object: {
        // With equal sizes and unique names, finding each member of this equal in the other means
        // both hold the same names; {"a":1} against {"b":1} fails at the lookup of a. After a
        // difference, the rest are visited but not compared.
        if (size() != other.size()) return false;
        bool equal = true;
        members([&other, &equal](const char *name, const Value &value) {
            if (equal && (!function::object_get_ex(other._object, name, nullptr) || !value.equals(other.get(name))))
                equal = false;
        });
        return equal;
    }
    }
    return false;
}

bool Value::contains(const Value &key) const
{
    if (key.isNull()) return false;
    switch (type()) {
    // The key's text() names the member: a string's bytes, or another value's JSON text, so the
    // number 5 looks for "5". c_str() ends the name at its first NUL.
    case Type::Object: return function::object_get_ex(_object, key.text().c_str(), nullptr);
    case Type::Array:
        for (size_t i = 0; i < size(); ++i) {
            if (key.equals(Value(function::get(function::array_get_idx(_object, static_cast<int>(i)))))) return true;
        }
        return false;
    default: return false;
    }
}

Value Value::clone(bool deep) const
{
    switch (type()) {
    case Type::Boolean: return boolean(function::get_boolean(_object));
    case Type::Double: return copyDouble(_object);
    case Type::Int: return Value(function::get_int64(_object));
    // The string is rebuilt from its bytes and length, so NULs survive.
    case Type::String: return Value(function::get_string(_object), size());
    case Type::Object: {
        Value result(Type::Object);
        bool complete = true;
        members([&result, &complete, deep](const char *name, const Value &value) {
            Value copy = deep ? value.clone(true) : value;
            // complete turns false when the copy of a present member came out JSON null, because a
            // nested clone failed; no more members are added and the whole copy is JSON null.
            complete = complete && (copy.isNull() == value.isNull());
            // the source's names are unique: none is looked for among the others
            if (complete) function::object_add_new(result._object, name, function::get(copy._object));
        });
        return complete ? result : Value();
    }
    case Type::Array: {
        Value result(Type::Array);
        for (size_t i = 0; i < size(); ++i) {
            int index = static_cast<int>(i);
            Value element(function::get(function::array_get_idx(_object, index)));
            Value copy = deep ? element.clone(true) : element;
            // a copy that lacks an element is no copy
            if (copy.isNull() != element.isNull()) return Value();
            if (function::array_put_idx(result._object, index, function::get(copy._object)) != 0) return Value();
        }
        return result;
    }
    default: return Value();
    }
}

size_t Value::dumpto(Processor &processor) const
{
    char buffer[spacedBuffer];
    Writer writer(processor, buffer, sizeof(buffer), true);
    writer.value(_object);
    return writer.finish();
}

size_t Value::dumpto(Processor &processor, char *buffer, size_t size) const
{
    // With size 0 nothing is collected, and each piece goes straight to the processor.
    Writer writer(processor, buffer, size, false);
    writer.value(_object);
    return writer.finish();
}

std::string Value::text() const
{
    if (isNull()) return std::string();
    // A string gives its bytes without quotes or escapes.
    if (type() == Type::String) return std::string(function::get_string(_object), size());
    return json();
}

std::string Value::json(const Value &part, size_t &begin, size_t &end, bool &found) const
{
    StringProcessor processor;
    processor.text.reserve(textReserve);
    char buffer[spacedBuffer];
    Writer writer(processor, buffer, sizeof(buffer), true);
    // The part is found by the identity of its libfastjson object, and only its first writing
    // counts; begin and end are byte offsets in the returned text.
    writer.watch(part._object);
    writer.value(_object);
    writer.finish();
    found = writer.where(begin, end);
    return std::move(processor.text);
}

std::string Value::json(const std::atomic<bool> *stop) const
{
    StringProcessor processor;
    processor.text.reserve(textReserve);
    char buffer[spacedBuffer];
    Writer writer(processor, buffer, sizeof(buffer), true);
    // A set flag makes value() throw Writer::Stopped out of this call, and the text collected so
    // far is lost.
    writer.stopWhen(stop);
    writer.value(_object);
    writer.finish();
    return std::move(processor.text);
}

std::string Value::json() const
{
    StringProcessor processor;
    // most texts the services write (an instruction with its results) fit at
    // once; below the size from which malloc first consolidates its free lists
    processor.text.reserve(textReserve);
    dumpto(processor);
    // a member is not moved out on its own
    return std::move(processor.text);
}

}
