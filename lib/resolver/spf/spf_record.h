#pragma once
#include <cstddef>

#include "resolver/records/resources.h"
#include "resolver/records/typed_records.h"

namespace Zorvane::Dns {

/**
 *  A TXT record that is an SPF version 1 record: its text begins with
 *  "v=spf1" in any letter case and ends there or goes on with a space.
 *  Keeps where the terms begin (blanks after the version skipped); a copy
 *  refers to its own copy of the text. Anything else throws Mismatch.
 */
class SpfRecord : public TxtRecord
{
private:
    size_t _offset = 0;

public:
    SpfRecord(const ns_msg *message, const Rdata &record);
    SpfRecord(const ns_msg *message, int index);

    /** whether a text is an SPF version 1 record */
    static bool versioned(const char *text, size_t length);

    const char *terms() const { return text() + _offset; }
    size_t length() const { return size() - _offset; }
};

/** the SPF records of one TXT answer, in answer order; other texts are left out */
class SpfRecords : public Resources<SpfRecord, ns_t_txt>
{
public:
    using Resources::Resources;
};

}
