#pragma once
#include "mail/header/string.h"

namespace Zorvane::Mime {

// the shared empty value, returned for a missing field; never modified
const Value &empty_value();

}
