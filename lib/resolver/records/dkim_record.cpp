#include "resolver/records/dkim_record.h"

#include <stdexcept>

#include "resolver/jobs/exception.h"

namespace Zorvane::Dns {

namespace {

/** the key tags of a record's text; a text that does not read is a record of another kind */
DkimKeyTags tags(const TxtRecord &record)
{
    try {
        return DkimKeyTags(record.text(), record.size());
    } catch (const std::runtime_error &) {
        throw Mismatch(TxtRecord::rrtype, TxtRecord::rrtype);
    }
}

}

DkimRecord::DkimRecord(const ns_msg *message, const Rdata &record)
    : TxtRecord(message, record), DkimKeyTags(tags(*this))
{}

DkimRecord::DkimRecord(const ns_msg *message, int index) : TxtRecord(message, index), DkimKeyTags(tags(*this)) {}

DkimRecord::DkimRecord(std::string text, uint32_t ttl) : TxtRecord(std::move(text), ttl), DkimKeyTags(tags(*this)) {}

}
