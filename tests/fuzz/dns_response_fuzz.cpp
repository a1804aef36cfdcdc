// Feeds arbitrary datagrams to the response parser and to everything the
// resolver reads out of an answer: header, rcode with its OPT extension, every
// record of every section, the typed readers and the match against a query.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "dns/canonicalizer.h"
#include "dns/extractor.h"
#include "dns/message.h"
#include "dns/query.h"
#include "dns/record.h"
#include "dns/reverse.h"

namespace {

// Passes each answer, authority or additional record to the typed reader for its type, then checks
// that every record's rdata can be extracted into canonical form.
void readRecord(const DNS::Response &response, const DNS::Record &record)
{
    switch (record.type()) {
    case ns_t_a:
    case ns_t_aaaa: (void)DNS::extract(record).version(); break;
    case ns_t_mx: (void)DNS::MX(response, record).exchange(); break;
    case ns_t_ptr: {
        DNS::PTR ptr(response, record);
        // A PTR target need not be a reverse-lookup name, so only a runtime error from Reverse is
        // tolerated here.
        try {
            (void)DNS::Reverse(ptr.target()).ip();
        } catch (const std::runtime_error &) {}
        break;
    }
    case ns_t_opt: (void)DNS::OPT(response, record).rcode(); break;
    default: break;
    }
    DNS::Canonicalizer canonical;
    DNS::Extractor extractor(record, ns_type(record.type()), 0);
    // Extraction must succeed, and the canonical form must be exactly four bytes longer than
    // record.size(); either failure aborts.
    if (!extractor.rdata(canonical) || canonical.size() != record.size() + 4) std::abort();
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Static, so it is built once and reused for every input.
    static const DNS::Query query(0, "fuzz.example.test", ns_t_a, DNS::Bits(DNS::BIT_RD), nullptr);
    try {
        DNS::Response response(data, size);
        (void)response.rcode();
        (void)response.truncated();
        (void)query.matches(response);
        for (ns_sect section : {ns_s_qd, ns_s_an, ns_s_ns, ns_s_ar}) {
            (void)response.records(section, ns_t_a, ns_c_in);
            for (int index = 0; index < response.records(section); ++index) {
                // A record that fails to parse throws, and the loop goes on to the next index.
                try {
                    DNS::Record record(response, section, index);
                    // Question entries carry no rdata, so they are only constructed.
                    if (section != ns_s_qd) readRecord(response, record);
                } catch (const std::runtime_error &) {}
            }
        }
        // A copy must report the same size and rcode as the response it was copied from.
        DNS::Response copy(response);
        if (copy.size() != response.size() || copy.rcode() != response.rcode()) std::abort();
    } catch (const std::runtime_error &) {}
    return 0;
}
