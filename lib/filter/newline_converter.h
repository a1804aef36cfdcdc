#pragma once
#include "filter/filter.h"

namespace Zorvane::Filter {

/**
 *  Converts line endings (lone CR, lone LF, CR LF) into a newline text (not
 *  copied). Mode 0 converts lone CR and lone LF and lets CR LF pass; mode 1
 *  converts lone CR and CR LF and lets lone LF pass; other modes convert all
 *  three. A CR at the end of a block counts as a lone CR; an LF that starts
 *  the next block is then dropped.
 */
class NewlineConverter : public Filter
{
private:
    const char *_newline;
    size_t _size;
    int _mode;
    bool _pendingCr = false;

    bool converts(bool pair, bool cr) const;

public:
    static constexpr int keepPairs = 0;
    static constexpr int keepLineFeeds = 1;
    static constexpr int convertAll = 2;

    NewlineConverter(Result *next, const char *newline, size_t size, int mode)
        : Filter(next), _newline(newline), _size(size), _mode(mode)
    {}

    using Filter::process;
    size_t process(const char *data, size_t size, bool persistent) override;
    size_t flush() override;
};

}
