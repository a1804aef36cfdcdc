#include "dns/compressor.h"

#include <cstdint>
#include <cstring>

#include <arpa/nameser.h>
#include <resolv.h>

namespace DNS {

namespace {

/** the longest label, and the longest name on the wire with its final zero */
constexpr size_t maxLabel = 63;
constexpr size_t maxName = 255;
/** the furthest offset a compression pointer reaches */
constexpr ptrdiff_t maxOffset = 0x4000;

/**
 *  The wire form of a name of plain labels (no backslash, no empty label),
 *  with or without its final dot: the bytes written, or 0 for any other
 *  name and for one that does not fit, which go libresolv's general way.
 */
size_t plain(const char *name, unsigned char *destination, size_t room)
{
    size_t limit = room < maxName ? room : maxName;
    // one pass: the bytes of a label are copied behind its length byte, which is set at its end
    size_t length = 0, written = 1;
    for (const char *position = name;; ++position) {
        char c = *position;
        if (c == '\\') return 0;
        if (c != '.' && c != 0) {
            if (++length > maxLabel || written + 2 > limit) return 0;
            destination[written++] = static_cast<unsigned char>(c);
            continue;
        }
        if (length == 0) return 0;
        destination[written - length - 1] = uint8_t(length);
        if (c == 0 || position[1] == 0) break;
        length = 0;
        ++written;
    }
    destination[written++] = 0;
    return written;
}

}

int Compressor::add(const char *name, unsigned char *destination, size_t room)
{
    // the first name of a message has nothing to point back to: a plain one
    // is copied label by label, many times faster than libresolv's way, and
    // remembered as libresolv would for the names after it
    if (!_pointers[1] && destination - _pointers[0] < maxOffset) {
        if (size_t written = plain(name, destination, room)) {
            _pointers[1] = destination;
            return int(written);
        }
    }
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
