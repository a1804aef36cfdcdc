#include "json/function.h"

namespace Zorvane::JSON::function {

int array_put_idx(fjson_object *array, int index, fjson_object *value)
{
    if (index >= 0 && fjson_object_array_put_idx(array, index, value) == 0) return 0;
    put(value);
    return -1;
}

int array_add(fjson_object *array, fjson_object *value)
{
    if (fjson_object_array_add(array, value) == 0) return 0;
    put(value);
    return -1;
}

int array_add_idx(fjson_object *array, int index, fjson_object *value)
{
    int length = static_cast<int>(array_length(array));
    if (index >= length || index < 0) return array_put_idx(array, index, value);
    // move each later element up one place, the last one first; each put
    // takes a new reference and drops the one held by the slot it overwrites.
    // Only the first put grows the array, so only it can fail, and then
    // nothing has moved yet.
    for (int i = length; i > index; --i) {
        if (array_put_idx(array, i, get(array_get_idx(array, i - 1))) != 0) {
            put(value);
            return -1;
        }
    }
    return array_put_idx(array, index, value);
}

}
