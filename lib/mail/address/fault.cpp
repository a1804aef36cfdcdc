/*
 * Turns a recorded Fault into the exception the throwing readers use; an unset fault returns
 * without throwing.
 */
#include "mail/address/fault.h"

#include <stdexcept>

#include "resolver/jobs/exception.h"

namespace Zorvane::Mime {

void Fault::raise() const
{
    switch (_kind) {
    case Kind::none: return;
    case Kind::text: throw std::runtime_error(_text);
    case Kind::idn: throw Dns::IdnException(_text);
    case Kind::gai: throw Dns::GaiException(_code);
    }
}

}
