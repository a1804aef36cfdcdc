#pragma once
#include <string>

#include "resolver/records/resources.h"
#include "resolver/records/typed_records.h"

namespace Zorvane::Dns {

/**
 *  A DMARC policy record: a TXT record that starts with "v=DMARC1" and
 *  names a valid policy (p=). White space anywhere in the text is dropped
 *  before it is read; tag names compare exactly, the keywords of the values
 *  without regard to case. A value that does not read leaves its default,
 *  except p=, whose bad value makes the record unreadable (Mismatch), as
 *  does a missing p= or another version.
 */
class DmarcRecord : public TxtRecord
{
public:
    enum Alignment { strict = 0, relaxed = 1 };
    enum Policy { unset = 0, none = 1, quarantine = 2, reject = 3 };

private:
    int _adkim = relaxed;
    int _aspf = relaxed;
    /** 0 for "0", 1 for "1", 2 for "d", 3 for "s" */
    int _fo = 0;
    int _p = unset;
    int _pct = 100;
    /** 0 for "afrf" */
    int _rf = 0;
    int _ri = 86400;
    std::string _rua;
    std::string _ruf;
    int _sp = unset;

    void parse();
    void assign(const std::string &name, const std::string &value);

public:
    DmarcRecord(const ns_msg *message, const Rdata &record);
    DmarcRecord(const ns_msg *message, int index);
    explicit DmarcRecord(std::string text, uint32_t ttl = 0);

    int adkim() const { return _adkim; }
    int aspf() const { return _aspf; }
    int fo() const { return _fo; }
    int p() const { return _p; }
    /** 0 to 100 */
    int pct() const { return _pct; }
    int rf() const { return _rf; }
    /** seconds */
    int ri() const { return _ri; }
    const std::string &rua() const { return _rua; }
    const std::string &ruf() const { return _ruf; }
    /** unset: the policy of p() applies to subdomains too */
    int sp() const { return _sp; }
};

/** the DMARC records of a domain, in answer order */
class DmarcRecords : public Resources<DmarcRecord, DmarcRecord::rrtype>
{
public:
    using Resources::Resources;
};

}
