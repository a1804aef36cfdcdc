#include "vestrel/instances.h"

#include <cstdlib>
#include <stdexcept>

#include <unistd.h>

#include "vestrel/exclusive_file.h"
#include "vestrel/pids.h"

Instances::Instances(const char *path, uint64_t limit) : _path(path)
{
    ExclusiveFile file(path);
    Pids pids(file.file());
    // the own id may be listed already, left by a dead process that had it:
    // it counts here, before the own id is added
    if (pids.size() >= limit) throw std::runtime_error("too many vestrel processes running");
    pids.add(static_cast<int32_t>(::getpid()));
}

Instances::~Instances()
{
    try {
        ExclusiveFile file(_path.c_str());
        Pids pids(file.file());
        pids.remove(static_cast<int32_t>(::getpid()));
    } catch (...) {
        // the file went away or was replaced: there is no place left to give back
    }
}

uint64_t Instances::limit(const char *text)
{
    auto number = static_cast<int32_t>(std::strtol(text, nullptr, 10));
    return static_cast<uint64_t>(static_cast<int64_t>(number));
}
