/*
 * Opens the process image, or tries each candidate file in turn and keeps the first handle that
 * loads.
 */
#include "dynamic/library.h"

namespace Zorvane::Dynamic {

Library::Library() : _handle(std::make_shared<Handle>(nullptr)) {}

Library::Library(const char *const *versions) { open(versions); }

void Library::open(const char *const *versions)
{
    for (auto name = versions; *name != nullptr; ++name) {
        _handle = std::make_shared<Handle>(*name);
        if (valid()) return;
    }
}

}
