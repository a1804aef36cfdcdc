#include "dns/compressor.h"
#include <arpa/nameser.h>
#include <resolv.h>

namespace DNS {

int Compressor::add(const char *name, unsigned char *destination, size_t room)
{
    return ns_name_compress(name, destination, room, _pointers, _pointers + slots);
}

void Compressor::forget(const unsigned char *position)
{
    // names are remembered in the order they were written, so in rising addresses
    for (size_t slot = 1; slot < slots && _pointers[slot]; ++slot) {
        if (_pointers[slot] < position) continue;
        for (size_t rest = slot; rest < slots; ++rest) _pointers[rest] = nullptr;
        return;
    }
}

}
