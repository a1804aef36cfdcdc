#pragma once
#include "mail/header/string.h"
#include "mail/multipart/preamble.h"

namespace Zorvane::Mime {

// shared empty instances that stand for a missing piece; created on first
// use, never modified
const Value &empty_value();
const Preamble &empty_preamble();
const Epilogue &empty_epilogue();

}
