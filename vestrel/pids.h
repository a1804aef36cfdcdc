#pragma once
#include <cstdint>
#include <cstdio>
#include <set>

/**
 *  The process ids of the instance lock file, read at construction with the
 *  ids of processes that are gone left out (a zombie, ended and not yet
 *  reaped, is gone). The file holds one decimal id
 *  per line; reading stops at the first text that is no number. When the
 *  set differs from the file (an id was dropped, added or removed), the
 *  destructor rewrites the file in ascending order. The file is not owned:
 *  it belongs to the ExclusiveFile whose lock covers this object's lifetime.
 */
class Pids
{
private:
    FILE *_file;
    std::set<int32_t> _ids;
    bool _changed = false;

    /** the next number of the file, as "%d\n" reads it; false at the first text that is none */
    bool next(int64_t &number);

public:
    explicit Pids(FILE *file);
    Pids(const Pids &) = delete;
    Pids &operator=(const Pids &) = delete;

    /** rewrites the file when the set changed; a failed truncation leaves the file as it was */
    virtual ~Pids();

    size_t size() const { return _ids.size(); }
    const std::set<int32_t> &ids() const { return _ids; }

    void add(int32_t id);
    void remove(int32_t id);
};
