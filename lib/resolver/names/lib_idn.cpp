/*
 * Opens libidn lazily from a list of candidate file names and binds each function on its first
 * call through a function-local static. The two conversion wrappers bump a process-wide counter
 * before calling, so tests can see whether libidn was asked.
 */
#include "resolver/names/lib_idn.h"

#include <atomic>

#include "dynamic/function.h"

namespace Zorvane::Dns {

const char *const LibIDN::versions[] = {
    "libidn.so",         "libidn.so.11",      "libidn.so.12",      "libidn.so.12.6.3", "libidn.so.12.6", "libidn.so.12",
    "libidn.so.11.6.16", "libidn.so.11.6.15", "libidn.so.11.6.11", "libidn.so.11.6.6", nullptr};

namespace {

std::atomic<size_t> conversionCount{0};

}

size_t LibIDN::conversions() { return conversionCount.load(std::memory_order_relaxed); }

const Dynamic::Library &LibIDN::library()
{
    // A static local is built once even under concurrent first calls.
    static const Dynamic::Library library(versions);
    return library;
}

Idna_rc LibIDN::idna_to_unicode_8z8z(const char *input, char **output, int flags)
{
    // If binding throws, the static stays unbuilt and the next call tries again.
    static const Dynamic::Function<int(const char *, char **, int)> func(library(), "idna_to_unicode_8z8z");
    // Relaxed order suffices: the count is a tally, not a guard on other data; it is taken before
    // the call, so failed conversions count too.
    conversionCount.fetch_add(1, std::memory_order_relaxed);
    return func(input, output, flags);
}

Idna_rc LibIDN::idna_to_ascii_8z(const char *input, char **output, int flags)
{
    static const Dynamic::Function<int(const char *, char **, int)> func(library(), "idna_to_ascii_8z");
    conversionCount.fetch_add(1, std::memory_order_relaxed);
    return func(input, output, flags);
}

const char *LibIDN::idna_strerror(Idna_rc code)
{
    // Error texts are not conversions and leave the counter alone.
    static const Dynamic::Function<const char *(int)> func(library(), "idna_strerror");
    return func(code);
}

}
