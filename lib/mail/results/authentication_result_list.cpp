/*
 * Gives a result by index: read results rebuilt from the shared text first, then the added ones.
 */
#include "mail/results/authentication_result_list.h"

namespace Zorvane::Mime {

AuthenticationResult AuthenticationResultList::operator[](size_t index) const
{
    if (index < read()) return AuthenticationResult(*_text, index);
    return (*_added)[index - read()];
}

}
