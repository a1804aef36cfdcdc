#pragma once
#include <string>

namespace Zorvane::Dns {
class DkimRecords;
}

namespace Bench {

/**
 *  What a receiver does with a message: every DKIM signature and ARC set
 *  checked against the key records, every Authentication-Results field and
 *  every address field read (leniently), whether it is multipart asked,
 *  the statuses written as one Authentication-Results value. Returns a count that depends on all of it.
 */
size_t receive(const std::string &text, const Zorvane::Dns::DkimRecords &records);
// the same for a receiver that gives the message up to the check, which then holds it once
size_t receive(std::string &&text, const Zorvane::Dns::DkimRecords &records);

/**
 *  The hostile mode of mail_dkim_bench: messages of the given size shaped
 *  to make a receiver's checks slow or large (an h= list naming one field
 *  millions of times, millions of empty fields, hundreds of thousands of
 *  signatures, tags or seals, a huge Authentication-Results field), each
 *  checked as a receiver does (every DKIM signature and ARC set against a
 *  key held in memory, every Authentication-Results field read, the
 *  statuses written as one) in a process of its own. Prints the CPU
 *  seconds and the peak resident memory each check added, beside the goal
 *  of 2 s and 8 times the message. Returns 0 when every shape is within it.
 *  A non-empty only runs the shapes whose name holds it (for a profiler).
 */
int hostile(size_t megabytes, const std::string &record, const std::string &only = "");

}
