#pragma once
#include <cstdint>
#include <functional>

namespace DNS {
class Owners;
class Response;
}

namespace Zorvane::Dns {

class Rdata;

/**
 *  Passes take() every answer record of the type that belongs to the
 *  question: without owners, those owned by the question name; with them,
 *  those owned by a name of the question's CNAME chain. The records are
 *  read in place, and an owner name is expanded only when it is not the
 *  usual pointer to the question. An answer without a question gives
 *  nothing. False when, without owners, a record of the type was passed
 *  over for its owner while the answer holds a CNAME: the caller drops what
 *  it took and walks again with the owners of the chain. The common answer,
 *  without a CNAME, is thus read once.
 */
bool belonging(const DNS::Response &response, uint16_t type, const DNS::Owners *owners,
               const std::function<void(const Rdata &)> &take);

}
