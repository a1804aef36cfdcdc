/*
 * Builds each shared empty piece once, as a static of zero length over the empty string's data.
 */
#include "mail/multipart/empty.h"

#include "mime/fields/empty_string.h"

namespace Zorvane::Mime {

const Preamble &empty_preamble()
{
    static const Preamble preamble(empty_string().data(), 0, Boundary());
    return preamble;
}

const Epilogue &empty_epilogue()
{
    static const Epilogue epilogue(empty_string().data(), 0);
    return epilogue;
}

}
