#pragma once
#include <cstdint>
#include <string>

#include <sys/types.h>

namespace Bench {

/** what one client that asks for new files meets while others read a large file at a trickle */
struct SlowReaders
{
    /** answers 200 per second */
    double answered = 0;

    /** answers other than 200 (a 503, say), and exchanges that failed */
    double refused = 0;

    /** the asker's time from request to whole answer, in milliseconds */
    double medianMs = 0, maxMs = 0;

    /** bytes the readers took in all: they were served, slowly */
    double trickled = 0;
};

/**
 *  The large file and the new files of one measurement under the
 *  directory: a sparse file of the size, and files of 4 KiB, each of
 *  another content.
 */
void slowFiles(const std::string &directory, off_t large, int files);

/**
 *  readers clients ask for <prefix>/large.bin and take a KiB each every
 *  quarter second, through small receive buffers; once each has had its
 *  first bytes, one client asks for <prefix>/new-<n>.html one after the
 *  other, as fast as it is answered, for the seconds.
 */
SlowReaders slowReaders(uint16_t port, const std::string &prefix, int readers, int seconds, int files);

}
