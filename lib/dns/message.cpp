/*
 * Reads DNS wire messages through the resolver library's ns_msg handle, which points into the
 * bytes. A Message built from bytes only views them; a copy owns a buffer and parses it again so
 * that its handle points there. On top of this it reads the extended response code and counts
 * records of one type and class.
 */
#include "dns/message.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

#include <resolv.h>

#include "dns/extractor.h"
#include "dns/operation.h"
#include "dns/query.h"
#include "dns/record.h"

namespace DNS {

namespace {

ns_msg parse(const unsigned char *data, size_t size)
{
    ns_msg handle;
    // ns_initparse takes an int size, so a larger size is refused rather than cut down.
    if (size > size_t(std::numeric_limits<int>::max()) || ns_initparse(data, int(size), &handle) != 0)
        throw std::runtime_error("failed to parse dns message");
    return handle;
}

}

Message::Message(const unsigned char *data, size_t size) : _handle(parse(data, size)) {}

Message::Message(const Message &that)
{
    size_t size = that.size();
    // An empty source still gets one byte, so that malloc of zero cannot pass for a failed
    // allocation.
    _owned = static_cast<unsigned char *>(malloc(size == 0 ? 1 : size));
    if (!_owned) throw std::runtime_error("failed memory allocation");
    memcpy(_owned, that.data(), size);
    try {
        // The destructor does not run when the constructor throws, so the copy is freed here.
        _handle = parse(_owned, size);
    } catch (...) {
        free(_owned);
        throw;
    }
}

Message::~Message() { free(_owned); }

int Message::rcode() const
{
    // the additional records are walked on the wire: reading them as records
    // would expand every owner name for each answer
    constexpr size_t fixed = 10;
    int code = flag(ns_f_rcode);
    const unsigned char *end = data() + size();
    const unsigned char *position = _handle._sections[ns_s_ar];
    for (uint16_t index = 0; position && index < additional(); ++index) {
        const unsigned char *owner = position;
        int skipped = dn_skipname(position, end);
        // fixed is type, class, TTL and data length (2+2+4+2 = 10 bytes), which must all follow
        // the owner name.
        if (skipped < 0 || end - position < ptrdiff_t(size_t(skipped) + fixed)) break;
        position += skipped;
        uint16_t type = uint16_t(position[0] << 8 | position[1]);
        size_t length = size_t(position[8] << 8 | position[9]);
        if (size_t(end - position) < fixed + length) break;
        if (type == ns_t_opt) {
            // an OPT record whose owner name does not parse is passed over
            char name[NS_MAXDNAME];
            // The first TTL byte of an OPT record holds the upper bits of the code: byte 1 with
            // header code 3 gives 1 << 4 | 3 = 19.
            if (ns_name_uncompress(data(), end, owner, name, sizeof name) >= 0) return position[4] << 4 | code;
        }
        position += fixed + length;
    }
    return code;
}

size_t Message::records(ns_sect section, uint16_t type, uint16_t dnsclass) const
{
    size_t count = 0;
    for (uint16_t index = 0; index < records(section); ++index) {
        try {
            Record record(*this, section, index);
            if (record.type() == type && record.dnsclass() == dnsclass) ++count;
        } catch (const std::runtime_error &) {}
    }
    return count;
}

Request::Request(const Query &query) : Message(query.data(), query.size()) {}

Request::Request(const Operation *operation) : Request(operation->query()) {}

}
