#pragma once
#include <vector>

#include "filter/filter.h"

namespace Zorvane::Filter {

/**
 *  Replaces every occurrence of a search text by a replacement (both
 *  NUL-terminated, not copied), also across blocks: the bytes of a partial
 *  match at the end of a block are held back until the match completes or
 *  breaks, and given out by the destructor. A broken match falls back to the
 *  longest part of it that may still begin a match ("aab" is found in
 *  "aaab"), so overlapping candidates are never lost.
 */
class Replace : public Filter
{
private:
    const char *_search;
    const char *_replacement;
    size_t _searchSize;
    size_t _replacementSize;
    size_t _matched = 0;

    /** for each matched count, the longest proper prefix of the search text that is also a suffix of the matched part
     */
    std::vector<size_t> _fallback;

public:
    Replace(Result *next, const char *search, const char *replacement);
    ~Replace() override;

    using Filter::process;
    size_t process(const char *data, size_t size, bool persistent) override;
};

}
