#include "dns/record.h"

#include <stdexcept>

#include <resolv.h>

#include "dns/message.h"

namespace DNS {

Record::Record(const ns_msg *message, ns_sect section, int index)
{
    // ns_parserr moves the parse position: work on a copy, the message stays const
    ns_msg handle = *message;
    if (index < 0 || ns_parserr(&handle, section, index, &_record) != 0)
        throw std::runtime_error("failed to parse record");
    if (_record.name[0] == '\0') _record.name[0] = '.', _record.name[1] = '\0';
}

Record::Record(const Message &message, ns_sect section, int index) : Record(message.handle(), section, index) {}

}
