#include "json/function.h"

namespace Zorvane::JSON::function {

int array_add_idx(fjson_object *array, int index, fjson_object *value)
{
    int length = static_cast<int>(array_length(array));
    if (index >= length) return array_put_idx(array, index, value);
    // move each later element up one place, the last one first; each put
    // takes a new reference and drops the one held by the slot it overwrites
    for (int i = length; i > index; --i) {
        int result = array_put_idx(array, i, get(array_get_idx(array, i - 1)));
        if (result != 0) return result;
    }
    return array_put_idx(array, index, value);
}

}
