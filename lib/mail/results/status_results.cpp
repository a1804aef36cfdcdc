// The add operations of AuthenticationResults that read the checks' statuses.
#include "mail/results/authentication_results.h"
#include "mail/spf/spf_status.h"

namespace Zorvane::Mime {

AuthenticationResults &AuthenticationResults::add(const Dns::SpfStatus &status)
{
    AuthenticationResult &result = add(AuthenticationResult("spf", status.result()));
    result.reason(status.reason());
    if (status.sender().find('@') != std::string::npos)
        result.add(AuthenticationProperty("smtp", "mailfrom", status.sender()));
    else
        result.add(AuthenticationProperty("smtp", "helo", status.helo()));
    return *this;
}

}
