#pragma once
#include "filter/filter.h"

namespace Zorvane::Filter {

/**
 *  Replaces every occurrence of a search text by a replacement (both
 *  NUL-terminated, not copied), also across blocks: the bytes of a partial
 *  match at the end of a block are held back until the match completes or
 *  breaks, and given out by the destructor.
 */
class Replace : public Filter
{
private:
    const char *_search;
    const char *_replacement;
    size_t _searchSize;
    size_t _replacementSize;
    size_t _matched = 0;

public:
    Replace(Result *next, const char *search, const char *replacement);
    ~Replace() override;

    using Filter::process;
    size_t process(const char *data, size_t size, bool persistent) override;
};

}
