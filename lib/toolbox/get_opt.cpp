/*
 * Builds a value-initialised option array from two name maps, giving each entry its own strdup
 * copy of the name; the constructor's failure path and the destructor both free it through
 * release.
 */
#include "toolbox/get_opt.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace Zorvane::Toolbox {

namespace {

void release(struct option *options)
{
    // Stops at the first null name, which is the terminator or, after a failed fill, the first
    // entry never written, because the array was zero-initialised.
    for (auto *entry = options; entry->name; ++entry) free(const_cast<char *>(entry->name));
    delete[] options;
}

struct option makeEntry(const std::string &name, int argument)
{
    char *copy = strdup(name.c_str());
    if (!copy) throw std::bad_alloc();
    return {copy, argument, nullptr, 0};
}

}

GetOpt::GetOpt(const std::map<std::string, std::string> &values, const std::map<std::string, bool> &flags)
    : _options(new struct option[values.size() + flags.size() + 1]())
{
    size_t index = 0;
    try {
        for (const auto &entry : values) _options[index++] = makeEntry(entry.first, required_argument);
        for (const auto &entry : flags) _options[index++] = makeEntry(entry.first, no_argument);
    } catch (...) {
        release(_options);
        throw;
    }
}

GetOpt::~GetOpt() { release(_options); }

}
