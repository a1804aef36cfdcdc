#pragma once
#include <cstddef>

#include "dynamic/library.h"

namespace Zorvane::Dns {

/** libidn's result codes, as far as they are named here */
using Idna_rc = int;

/**
 *  libidn, opened on first use from a list of file names and kept until
 *  exit. Each function is bound on its first call; a missing one makes that
 *  call throw "Method <name> not found <loader error>" and the next call
 *  tries again. Any thread may call them.
 */
class LibIDN
{
public:
    static constexpr int allowUnassigned = 1;
    static constexpr int useStd3AsciiRules = 2;
    static constexpr Idna_rc invalidLength = 5;

    /** the candidate file names, null-terminated */
    static const char *const versions[];

    static const Dynamic::Library &library();
    static bool valid() { return library().valid(); }

    /** the conversions asked of libidn so far by this process, by any thread; for tests that show one was spared */
    static size_t conversions();

    static Idna_rc idna_to_unicode_8z8z(const char *input, char **output, int flags);
    static Idna_rc idna_to_ascii_8z(const char *input, char **output, int flags);
    static const char *idna_strerror(Idna_rc code);
};

}
