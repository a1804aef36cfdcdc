#pragma once
#include "resolver/tlsa_record.h"
#include <vector>

namespace Zorvane::Dns {

/** the TLSA records of a name, in the order of the answer; owns every value */
class TlsaRecords
{
private:
    std::vector<TlsaRecord> _records;

public:
    TlsaRecords() = default;
    virtual ~TlsaRecords() = default;

    /** adds a record made from its record data; data of fewer than three bytes is skipped */
    bool add(const unsigned char *data, size_t size);

    void add(TlsaRecord record) { _records.push_back(std::move(record)); }

    size_t size() const { return _records.size(); }
    bool empty() const { return _records.empty(); }
    const TlsaRecord &operator[](size_t index) const { return _records[index]; }
    std::vector<TlsaRecord>::const_iterator begin() const { return _records.begin(); }
    std::vector<TlsaRecord>::const_iterator end() const { return _records.end(); }
};

}
