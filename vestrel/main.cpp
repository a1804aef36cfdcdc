#include <memory>
#include <stdexcept>

#include "vestrel/options.h"
#include "vestrel/run.h"

int main(int argc, char **argv)
{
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
