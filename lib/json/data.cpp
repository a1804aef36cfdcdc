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

// an array or object that holds something: what a walk must look into
bool holdsValues(fjson_object *value)
{
    auto type = function::get_type(value);
    if (type == fjson_type_array) return function::array_length(value) > 0;
    return type == fjson_type_object && function::object_length(value) > 0;
}

// the values a container holds directly
template <class Visit> void eachHeld(fjson_object *container, Visit visit)
{
    if (function::get_type(container) == fjson_type_array) {
        size_t length = function::array_length(container);
        for (size_t i = 0; i < length; ++i) visit(function::array_get_idx(container, static_cast<int>(i)));
        return;
    }
    auto iterator = function::iter_begin(container);
    auto end = function::iter_end(container);
    for (; !function::iter_equal(&iterator, &end); function::iter_next(&iterator))
        visit(function::iter_peek_value(&iterator));
}

}

bool reaches(fjson_object *value, fjson_object *target)
{
    if (!value || !target) return false;
    if (value == target) return true;
    // most values stored are numbers and texts, and a new result object is
    // empty: they hold nothing, and need no walk with its two allocations
    if (!holdsValues(value)) return false;
    // only containers that hold something are walked and remembered: a
    // document of a million numbers costs no set entry per number
    std::vector<fjson_object *> pending{value};
    std::unordered_set<fjson_object *> seen;
    bool found = false;
    while (!pending.empty() && !found) {
        fjson_object *current = pending.back();
        pending.pop_back();
        if (!seen.insert(current).second) continue;
        eachHeld(current, [&](fjson_object *held) {
            if (held == target) found = true;
            else if (held && holdsValues(held)) pending.push_back(held);
        });
    }
    return found;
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
