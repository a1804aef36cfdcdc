/*
 * The seven result texts are defined once here, so a result can be compared by pointer.
 */
#include "resolver/spf/result.h"

namespace Zorvane::Dns::Spf2 {

const char *const pass = "pass";
const char *const fail = "fail";
const char *const softfail = "softfail";
const char *const neutral = "neutral";
const char *const permerror = "permerror";
const char *const temperror = "temperror";
const char *const none = "none";

}
