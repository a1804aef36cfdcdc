// The add operations of AuthenticationResults that read the checks' statuses.
#include "mail/arc/arc_status.h"
#include "mail/results/authentication_results.h"
#include "mail/spf/spf_status.h"

namespace Zorvane::Mime {

const char *const ArcStatus::cvpass = "pass";
const char *const ArcStatus::cvfail = "fail";
const char *const ArcStatus::cvnone = "none";

AuthenticationResults &AuthenticationResults::add(const ArcStatus &status)
{
    AuthenticationResult &result = add(AuthenticationResult("arc", status.result));
    if (status.result == ArcStatus::cvfail) result.reason(status.reason);
    return *this;
}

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
