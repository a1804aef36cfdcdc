#pragma once
#include <cstdint>
#include <string>

#include "mime/fields/header_field.h"

namespace Zorvane::Mime {

/**
 *  The value of a Date field: a point in time written as an RFC 5322
 *  date-time, "Tue, 14 Nov 2023 22:13:20 +0000", in the zone of the offset
 *  given (day and month names in English, whatever the process's locale).
 *  A plain value that keeps its written text.
 */
class DateTime : public HeaderField
{
private:
    int64_t _seconds;
    int _offset;
    std::string _text;

public:
    /** the longest offset from UTC, in minutes, that a zone may have */
    static constexpr int mostOffset = 24 * 60 - 1;

    /**
     *  Seconds since 1970 UTC, and the zone's offset from UTC in minutes
     *  (east positive). Throws the standard runtime error "zone offset out
     *  of range" beyond mostOffset, and "date out of range" when the year in
     *  that zone is not one of four digits from 1900, as RFC 5322 requires.
     */
    explicit DateTime(int64_t seconds, int offset = 0);
    ~DateTime() override = default;

    int64_t seconds() const { return _seconds; }
    int offset() const { return _offset; }
    const std::string &text() const { return _text; }

    using Encodable::encode;
    size_t encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const override;
};

}
