#pragma once
#include <string>

namespace Bench {

/**
 *  The sweep mode of mail_dkim_bench: for every field the mail library
 *  reads (the tags of DKIM-Signature, ARC-Seal and ARC-Message-Signature,
 *  ARC-Authentication-Results and Authentication-Results results and
 *  properties, From and the other address fields, the header as a whole,
 *  the body) each of a set of short patterns (a valid item, an empty item,
 *  a broken item of each kind its reader knows, white space, folds, bare
 *  CR and LF, long and distinct names) is repeated to the given size, and
 *  the message is received (receive() of hostile.h) in a process of its
 *  own that made it (the rows of parameter lists made whole ask instead the
 *  header's validity, or write it structured). Prints per row the CPU
 *  seconds of the receive and the peak resident memory of the whole
 *  process, the message it holds included, marking rows beyond the goal
 *  of 2 s and 8 times the message. Returns 0 when every row is within it.
 *  A non-empty only runs the rows whose field or pattern name holds it.
 */
int sweep(size_t megabytes, const std::string &record, const std::string &only = "");

}
