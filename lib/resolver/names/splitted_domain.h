#pragma once
#include <cstddef>
#include <vector>

namespace Zorvane::Dns {

/**
 *  The start of every label of a name, from the whole name to its last
 *  label; pointers into the name, which must outlive this object. An empty
 *  label (two dots, or a trailing dot) ends the splitting.
 */
class SplittedDomain
{
private:
    std::vector<const char *> _labels;

public:
    explicit SplittedDomain(const char *name);
    virtual ~SplittedDomain() = default;

    const std::vector<const char *> &labels() const { return _labels; }
    size_t size() const { return _labels.size(); }
    const char *operator[](size_t index) const { return _labels[index]; }
};

}
