#include <memory>
#include <stdexcept>

#include <malloc.h>

#include "vestrel/options.h"
#include "vestrel/run.h"

int main(int argc, char **argv)
{
    // The reading thread and the loop share one arena: what a large instruction's values took on the
    // thread is the loop's again once freed. A second arena reserves its heaps 64 MiB at a time and
    // keeps every one that a surviving block pins: under an address-space limit that held some 320 MB
    // after two reads, and every later read failed though the others held only their texts.
    mallopt(M_ARENA_MAX, 1);
    std::unique_ptr<Options> options;
    try {
        options = std::make_unique<Options>(argc, const_cast<const char **>(argv));
    } catch (const std::runtime_error &) {
        // which source was wrong is not told: the usage says what is accepted
        Options::usage();
        return -1;
    }
    return run(*options);
}
