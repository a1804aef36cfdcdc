#pragma once
#include "mail/header/empty_value.h"
#include "mail/multipart/preamble.h"

namespace Zorvane::Mime {

// shared empty instances that stand for a missing piece; created on first
// use, never modified
const Preamble &empty_preamble();
const Epilogue &empty_epilogue();

}
