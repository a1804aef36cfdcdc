#pragma once
#include <string>

namespace Zorvane::Mime {

// one shared empty string, returned by lookups that find nothing
const std::string &empty_string();

}
