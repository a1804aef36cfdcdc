#pragma once
#include "json/function.h"

namespace Zorvane::JSON {

// whether the target is the value itself or lies anywhere inside it; storing
// such a value under the target would make the document contain itself
bool reaches(fjson_object *value, fjson_object *target);

}
