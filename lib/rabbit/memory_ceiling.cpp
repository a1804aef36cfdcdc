#include "rabbit/memory_ceiling.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>

#include <sys/resource.h>

namespace {

// the memory limit of the process's control group (v2), or 0 when none is set
size_t groupLimit()
{
    std::ifstream groups("/proc/self/cgroup");
    std::string line;
    // the unified hierarchy's line is "0::<path>"
    while (std::getline(groups, line)) {
        if (line.rfind("0::", 0) != 0) continue;
        std::ifstream limit("/sys/fs/cgroup" + line.substr(3) + "/memory.max");
        std::string text;
        // "max" (no limit) reads as 0
        if (limit >> text) return static_cast<size_t>(strtoull(text.c_str(), nullptr, 10));
    }
    return 0;
}

// the address-space limit of the process, or 0 when none is set
size_t addressLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
    return static_cast<size_t>(limit.rlim_cur);
}

}

namespace Zorvane::Rabbit {

size_t MemoryCeiling::processCeiling()
{
    const size_t share = processShare();
    return share == 0 ? defaultCeiling : std::min(defaultCeiling, share);
}

size_t MemoryCeiling::processShare()
{
    size_t share = 0;
    for (size_t limit : {groupLimit(), addressLimit()})
        if (limit != 0) share = share == 0 ? limit / limitShare : std::min(share, limit / limitShare);
    return share;
}

MemoryCeiling::MemoryCeiling(size_t ceiling, Notice onFull, Notice onRoom)
    : _ceiling(std::max<size_t>(ceiling, 1)), _onFull(std::move(onFull)), _onRoom(std::move(onRoom))
{}

void MemoryCeiling::add(size_t bytes)
{
    _held += bytes;
    if (_held >= _ceiling) block();
}

void MemoryCeiling::block()
{
    if (_full) return;
    _full = true;
    if (_onFull) _onFull();
}

void MemoryCeiling::drain()
{
    _draining = true;
    block();
}

void MemoryCeiling::remove(size_t bytes)
{
    _held -= std::min(bytes, _held);
    if (_trim) _trim->released(bytes);
    if (!_full || _held > (_draining ? 0 : _ceiling / 2)) return;
    _full = false;
    _draining = false;
    if (_onRoom) _onRoom();
}

MemoryCeiling::Claim::Claim(MemoryCeiling *ceiling, size_t bytes) : _ceiling(ceiling), _bytes(bytes)
{
    _ceiling->add(_bytes);
}

void MemoryCeiling::Claim::grow(size_t bytes)
{
    _ceiling->add(bytes);
    _bytes += bytes;
}

MemoryCeiling::Claim::~Claim()
{
    // a consume that could not be asked for now is asked for at the next release
    try {
        _ceiling->remove(_bytes);
    } catch (...) {}
}

}
