#pragma once
#include <cstdint>
#include <string>

/**
 *  The process's place among the running vestrel processes, kept in the
 *  instance lock file: the constructor adds the own process id (after
 *  dropping the ids of processes that are gone), the destructor removes it.
 *  The read-check-rewrite of every process that uses the same file is
 *  serialised by an exclusive flock. Kept alive by run while the service
 *  runs; main thread only.
 */
class Instances
{
private:
    std::string _path;

public:
    /**
     *  Takes the place; throws "too many vestrel processes running" when
     *  limit processes or more run already (the file then loses only the ids
     *  of dead processes), or "failed to open " followed by the path.
     */
    Instances(const char *path, uint64_t limit);
    Instances(const Instances &) = delete;
    Instances &operator=(const Instances &) = delete;

    /** gives the place back; never throws */
    virtual ~Instances();

    const std::string &path() const { return _path; }

    /**
     *  The limit of a "max-instances" text: a decimal number taken as a
     *  signed 32-bit value and widened, so that 0 refuses every start and a
     *  negative value places no limit.
     */
    static uint64_t limit(const char *text);
};
