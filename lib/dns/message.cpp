#include "dns/message.h"
#include "dns/extractor.h"
#include "dns/operation.h"
#include "dns/query.h"
#include "dns/record.h"
#include <cstdlib>
#include <cstring>
#include <limits>
#include <resolv.h>
#include <stdexcept>

namespace DNS {

namespace {

ns_msg parse(const unsigned char *data, size_t size)
{
    ns_msg handle;
    if (size > size_t(std::numeric_limits<int>::max()) || ns_initparse(data, int(size), &handle) != 0)
        throw std::runtime_error("failed to parse dns message");
    return handle;
}

}

Message::Message(const unsigned char *data, size_t size) : _handle(parse(data, size)) {}

Message::Message(const Message &that)
{
    size_t size = that.size();
    _owned = static_cast<unsigned char *>(malloc(size == 0 ? 1 : size));
    if (!_owned) throw std::runtime_error("failed memory allocation");
    memcpy(_owned, that.data(), size);
    try {
        _handle = parse(_owned, size);
    } catch (...) {
        free(_owned);
        throw;
    }
}

Message::~Message() { free(_owned); }

int Message::rcode() const
{
    int code = flag(ns_f_rcode);
    for (uint16_t index = 0; index < additional(); ++index) {
        try {
            Additional record(*this, index);
            if (record.type() != ns_t_opt) continue;
            return OPT(*this, record).rcode() << 4 | code;
        } catch (const std::runtime_error &) {
            // a record that does not parse is passed over
        }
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
