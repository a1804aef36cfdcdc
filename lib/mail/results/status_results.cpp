// The add operations of AuthenticationResults that read the checks' statuses.
#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "mail/dkim/signature.h"
#include "mail/dkim/status.h"
#include "mail/results/arc_status.h"
#include "mail/results/authentication_results.h"
#include "mail/results/dmarc_status.h"
#include "resolver/spf/spf_status.h"

namespace Zorvane::Mime {

namespace {

// b= as one base64 word: a folded signature would otherwise be reported
// with runs of spaces that match no copy of the signature. The text itself
// when it has no white space, as nearly every one has: no copy per field
std::string_view unfolded(const std::string &text, std::string &word)
{
    const auto space = [](char c) { return std::isspace((unsigned char)c) != 0; };
    if (std::none_of(text.begin(), text.end(), space)) return text;
    word.clear();
    std::remove_copy_if(text.begin(), text.end(), std::back_inserter(word), space);
    return word;
}

/** the reason of the result that counts the signatures not checked, written without a block of its own */
void countUnchecked(AuthenticationResult &result, size_t unchecked)
{
    // the reason of some forty characters, a count of at most twenty digits and the words
    std::array<char, 128> text;
    char *at = text.data(), *const last = text.data() + text.size();
    const auto put = [&](std::string_view part) {
        at = std::copy_n(part.data(), std::min(part.size(), size_t(last - at)), at);
    };
    put(SignatureStatus::notChecked);
    put(", ");
    at = std::to_chars(at, last, unchecked).ptr;
    put(" not checked");
    result.reason(std::string_view(text.data(), size_t(at - text.data())));
}

}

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
    const bool mailfrom = status.sender().find('@') != std::string::npos;
    const std::string &value = mailfrom ? status.sender() : status.helo();
    if (value.size() <= longestValue) result.add(AuthenticationProperty("smtp", mailfrom ? "mailfrom" : "helo", value));
    return *this;
}

AuthenticationResults &AuthenticationResults::add(const DkimStatus &status)
{
    std::string word;
    const std::string_view b = unfolded(status.signature().signature(), word);
    size_t reported = SignaturePrefixes::noResult;
    if (status.result() == Status::policy && status.reason() == SignatureStatus::notChecked) {
        // one result counts them all: a message of many signatures gets a field of the checked ones
        if (_unchecked++ == 0) {
            add(AuthenticationResult("dkim", Status::policy));
            _uncheckedResult = _added.size() - 1;
        }
        countUnchecked(_added[_uncheckedResult], _unchecked);
    } else {
        AuthenticationResult &result = add(AuthenticationResult("dkim", status.result()));
        reported = _added.size() - 1;
        if (status.result() != Status::pass && status.reason()) result.reason(status.reason());
        const std::string &auid = status.signature().auid();
        if (auid.size() <= longestValue) result.add(AuthenticationProperty("header", "i", auid));
    }
    for (const auto &[index, prefix] : _prefixes.add(b, reported))
        _added[index].set(AuthenticationProperty("header", "b", prefix));
    return *this;
}

static_assert(AuthenticationResults::keySeconds == SignatureStatus::keySeconds);

AuthenticationResults &AuthenticationResults::add(Dns::Context &context, const Object &object,
                                                  const DkimSignature &signature, double seconds)
{
    DkimStatus status(signature);
    status.initialize(context, object, signature, seconds);
    return add(status);
}

AuthenticationResults &AuthenticationResults::add(Dns::Context &context, const Object &object,
                                                  const DkimSignatures &signatures, double seconds)
{
    // the keys of all of them asked at once, within the one bound
    std::vector<DkimStatus> statuses;
    statuses.reserve(signatures.size());
    std::vector<SignatureStatus::KeyCheck> checks;
    checks.reserve(signatures.size());
    for (const DkimSignature &signature : signatures) {
        statuses.emplace_back(signature);
        checks.push_back({&statuses.back(), &signature});
    }
    SignatureStatus::initialize(context, object, checks, seconds);
    for (const DkimStatus &status : statuses) add(status);
    return *this;
}

AuthenticationResults &AuthenticationResults::add(const DmarcStatus &status)
{
    AuthenticationResult &result = add(AuthenticationResult("dmarc", status.result));
    if (status.result != Status::pass && status.reason) result.reason(*status.reason);
    if (status.domain.size() <= longestValue) result.add(AuthenticationProperty("header", "from", status.domain));
    return *this;
}

}
