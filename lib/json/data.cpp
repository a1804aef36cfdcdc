#include "json/data.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <unordered_set>
#include <vector>

#include "json/processor.h"
#include "json/reach.h"
#include "json/writer.h"

namespace Zorvane::JSON {

namespace {

// bytes c_str() collects before each write to its text
constexpr size_t textBuffer = 512;

int64_t clampedInt32(const char *text)
{
    long long number = strtoll(text, nullptr, 10);
    constexpr long long low = std::numeric_limits<int32_t>::min();
    constexpr long long high = std::numeric_limits<int32_t>::max();
    return number < low ? low : number > high ? high : number;
}

}

bool reaches(fjson_object *value, fjson_object *target)
{
    if (!value || !target) return false;
    if (value == target) return true;
    // most values stored are numbers and texts, and a new result object is
    // empty: they hold nothing, and need no walk with its two allocations
    auto type = function::get_type(value);
    if (type != fjson_type_array && type != fjson_type_object) return false;
    if ((type == fjson_type_array ? function::array_length(value) : function::object_length(value)) == 0) return false;
    std::vector<fjson_object *> pending{value};
    std::unordered_set<fjson_object *> seen;
    while (!pending.empty()) {
        fjson_object *current = pending.back();
        pending.pop_back();
        if (current == target) return true;
        if (!seen.insert(current).second) continue;
        auto type = function::get_type(current);
        if (type == fjson_type_array) {
            size_t length = function::array_length(current);
            for (size_t i = 0; i < length; ++i) {
                fjson_object *element = function::array_get_idx(current, static_cast<int>(i));
                if (element) pending.push_back(element);
            }
        } else if (type == fjson_type_object) {
            auto iterator = function::iter_begin(current);
            auto end = function::iter_end(current);
            for (; !function::iter_equal(&iterator, &end); function::iter_next(&iterator)) {
                fjson_object *member = function::iter_peek_value(&iterator);
                if (member) pending.push_back(member);
            }
        }
    }
    return false;
}

bool Data::set(const char *name, const Data &value)
{
    if (function::get_type(_object) != fjson_type_object) reset(function::new_object());
    if (reaches(value._object, _object)) return false;
    function::object_add(_object, name, function::get(value._object));
    return true;
}

size_t Data::size() const
{
    switch (function::get_type(_object)) {
    case fjson_type_null: return 0;
    case fjson_type_object: return function::object_length(_object);
    case fjson_type_array: return function::array_length(_object);
    case fjson_type_string: return function::get_string_len(_object);
    default: return function::size(_object);
    }
}

const char *Data::c_str() const
{
    if (!_object) return nullptr;
    if (function::get_type(_object) == fjson_type_string) return function::get_string(_object);
    // the one writer of JSON text: libfastjson's own would cut a string inside at its first NUL
    StringProcessor processor;
    char buffer[textBuffer];
    Writer writer(processor, buffer, sizeof(buffer), true);
    writer.value(_object);
    writer.finish();
    if (_text) *_text = std::move(processor.text);
    else _text = std::make_unique<std::string>(std::move(processor.text));
    return _text->c_str();
}

int64_t Data::numeric() const
{
    switch (function::get_type(_object)) {
    case fjson_type_boolean: return function::get_boolean(_object) ? 1 : 0;
    case fjson_type_double: {
        double number = std::trunc(function::get_double(_object));
        constexpr double limit = 9.2233720368547748e18;
        if (std::isnan(number)) return 0;
        if (number >= limit) return std::numeric_limits<int64_t>::max();
        if (number <= -limit) return std::numeric_limits<int64_t>::min();
        return static_cast<int64_t>(number);
    }
    case fjson_type_int: return function::get_int64(_object);
    case fjson_type_string: return clampedInt32(function::get_string(_object));
    default: return 0;
    }
}

}
