#pragma once
#include <cstddef>
#include <cstdint>

#include <libfastjson/json.h>

/**
 *  The only place that calls libfastjson: one forwarding function per
 *  library function the JSON layer uses.
 */
namespace Zorvane::JSON::function {

// clang-format off
inline int put(fjson_object *object) { return fjson_object_put(object); }
inline fjson_object *get(fjson_object *object) { return fjson_object_get(object); }
inline fjson_type get_type(fjson_object *object) { return fjson_object_get_type(object); }
inline fjson_object *new_boolean(bool value) { return fjson_object_new_boolean(value); }
inline fjson_object *new_int(int32_t value) { return fjson_object_new_int(value); }
inline fjson_object *new_int64(int64_t value) { return fjson_object_new_int64(value); }
inline fjson_object *new_double(double value) { return fjson_object_new_double(value); }
// a double written as the given text (copied), not as its value
inline fjson_object *new_double_s(double value, const char *text) { return fjson_object_new_double_s(value, text); }
inline fjson_object *new_string_len(const char *text, int length) { return fjson_object_new_string_len(text, length); }
inline int64_t get_int64(fjson_object *object) { return fjson_object_get_int64(object); }
inline double get_double(fjson_object *object) { return fjson_object_get_double(object); }
inline bool get_boolean(fjson_object *object) { return fjson_object_get_boolean(object) != 0; }
inline const char *get_string(fjson_object *object) { return fjson_object_get_string(object); }
inline size_t get_string_len(fjson_object *object) { return static_cast<size_t>(fjson_object_get_string_len(object)); }
inline fjson_object *new_object() { return fjson_object_new_object(); }
inline size_t object_length(fjson_object *object) { return static_cast<size_t>(fjson_object_object_length(object)); }
// takes over the caller's reference to the value
inline void object_add(fjson_object *object, const char *name, fjson_object *value) { fjson_object_object_add(object, name, value); }
// adds a member whose name the object does not hold yet, without looking
// for it among the others; takes over the caller's reference to the value
inline void object_add_new(fjson_object *object, const char *name, fjson_object *value) { fjson_object_object_add_ex(object, name, value, FJSON_OBJECT_ADD_KEY_IS_NEW); }
inline void object_del(fjson_object *object, const char *name) { fjson_object_object_del(object, name); }
inline bool object_get_ex(fjson_object *object, const char *name, fjson_object **value) { return fjson_object_object_get_ex(object, name, value) != 0; }
inline fjson_object_iterator iter_begin(fjson_object *object) { return fjson_object_iter_begin(object); }
inline fjson_object_iterator iter_end(const fjson_object *object) { return fjson_object_iter_end(object); }
inline void iter_next(fjson_object_iterator *iterator) { fjson_object_iter_next(iterator); }
inline const char *iter_peek_name(const fjson_object_iterator *iterator) { return fjson_object_iter_peek_name(iterator); }
inline fjson_object *iter_peek_value(const fjson_object_iterator *iterator) { return fjson_object_iter_peek_value(iterator); }
inline bool iter_equal(const fjson_object_iterator *a, const fjson_object_iterator *b) { return fjson_object_iter_equal(a, b) != 0; }
inline fjson_object *new_array() { return fjson_object_new_array(); }
inline size_t array_length(fjson_object *array) { return static_cast<size_t>(fjson_object_array_length(array)); }
// takes over the caller's reference to the value, also when the store fails
// (-1: a negative index, or no memory for the longer array), so that a
// failed store leaks nothing; a gap before the index becomes nulls
int array_put_idx(fjson_object *array, int index, fjson_object *value);
// appends, taking over the caller's reference to the value, also when it
// fails (-1: no memory for the longer array)
int array_add(fjson_object *array, fjson_object *value);
// null for a negative index (the library would read before its array)
inline fjson_object *array_get_idx(fjson_object *array, int index) { return index < 0 ? nullptr : fjson_object_array_get_idx(array, index); }
inline void array_del_idx(fjson_object *array, int index) { if (index >= 0) fjson_object_array_del_idx(array, index); }
// inserts at the index, later elements moving up; the installed library has
// no such call, so it is built from put and get. Takes over the reference as
// array_put_idx does; a failure leaves the array as it was.
int array_add_idx(fjson_object *array, int index, fjson_object *value);
inline size_t dump_buffered(fjson_object *object, int flags, char *buffer, size_t size, fjson_write_fn *write, void *opaque)
{
    return fjson_object_dump_buffered(object, flags, buffer, size, write, opaque);
}
inline size_t size(fjson_object *object) { return fjson_object_size(object); }

// clang-format on

}
