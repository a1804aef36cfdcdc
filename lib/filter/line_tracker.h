#pragma once
#include "filter/line_length.h"

namespace Zorvane::Filter {

/**
 *  Passes everything on unchanged and counts the bytes and characters written
 *  since the last line end. A CR or LF counts as the first byte of the next
 *  line, so after a line end both counts are 1.
 */
class LineTracker : public LineLength
{
private:
    BufferSize _line;

public:
    explicit LineTracker(Result *next) : LineLength(next) {}
    ~LineTracker() override = default;

    using LineLength::process;
    size_t process(const char *data, size_t size, bool persistent) override;

    BufferSize size() const override { return _line; }
};

}
