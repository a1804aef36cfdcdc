#pragma once
#include "mime/fields/encodable.h"

namespace Zorvane::Mime {

/**
 *  Base of the structured header field values (content fields, addresses,
 *  authentication fields).
 */
class HeaderField : public Encodable
{};

}
