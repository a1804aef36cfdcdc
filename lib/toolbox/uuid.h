#pragma once
#include "dynamic/library.h"

namespace Zorvane::Toolbox {

// the file names libuuid is looked for under, in order, null-terminated
extern const char *const versions[];

// libuuid, opened on the first call and never unloaded or destroyed
const Dynamic::Library &library();

/**
 *  libuuid bound at run time. generate and unparse bind their function on
 *  first use and throw std::runtime_error when it is missing; test valid() first.
 */
namespace Uuid {

bool valid();
// 16 bytes
void generate(unsigned char *uuid);
// 36 characters and a NUL
void unparse(unsigned char *uuid, char *text);

}

}
