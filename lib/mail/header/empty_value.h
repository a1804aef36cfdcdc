#pragma once
#include "mail/header/string.h"

namespace Zorvane::Mime {

// the shared empty value that stands for a missing field value; created on
// first use, never modified
const Value &empty_value();

}
