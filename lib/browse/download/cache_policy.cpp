/*
 * Reads the caching fields of a response head into a few values, and answers from them whether the
 * response may be stored, for how long, and whether it is fresh. The constructor parses expires
 * and date as times and notes an entity tag. It then splits every Cache-Control field into tokens
 * to find private, no-store, s-maxage and max-age. directive chooses between the two ages, and the
 * three queries combine it with the parsed times and the now they are given.
 */
#include "browse/download/cache_policy.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include <strings.h>

#include "browse/connection/header.h"
#include "toolbox/http_time.h"

namespace Zorvane::Browse {

namespace {

// Seconds in a 365-day year.
constexpr int64_t year = 31536000;
constexpr char separators[] = ", \r\n\t";

/** a time field: 0 when absent, now when it does not read */
time_t timeOf(const char *value, time_t now)
{
    if (value == nullptr) return 0;
    // Starting from now lets a value that does not read as a time count as now.
    time_t time = now;
    Toolbox::readHttpTime(value, time);
    return time;
}

bool named(std::string_view token, const char *name)
{
    return token.size() == strlen(name) && strncasecmp(token.data(), name, token.size()) == 0;
}

/** the digits after "name=" up to the first other character; none when there is no digit */
std::optional<int32_t> number(std::string_view token, const char *name)
{
    size_t length = strlen(name);
    // The token must be longer than the name and have "=" right after it: "max-age=60" passes,
    // while "max-age" and "max-agex=1" do not.
    if (token.size() <= length || strncasecmp(token.data(), name, length) != 0 || token[length] != '=') return {};
    std::string_view digits = token.substr(length + 1);
    if (digits.empty() || digits[0] < '0' || digits[0] > '9') return {};
    int64_t value = 0;
    for (char c : digits) {
        // Digits stop at the first other byte, so "max-age=60abc" reads 60.
        if (c < '0' || c > '9') break;
        // a peer's absurd age is as good as the largest one
        value = std::min<int64_t>(value * 10 + (c - '0'), INT32_MAX);
    }
    return int32_t(value);
}

}

CachePolicy::CachePolicy(const Header &head, time_t now)
    : _expires(timeOf(head.get("expires"), now)), _date(timeOf(head.get("date"), now)),
      _etag(head.get("etag") != nullptr)
{
    // every Cache-Control field counts, as if they were one list
    for (const char *value = head.get("cache-control"); value != nullptr; value = head.next(value)) directives(value);
}

void CachePolicy::directives(const char *value)
{
    std::string_view rest(value);
    while (!rest.empty()) {
        // Tokens are the runs between commas, spaces, tabs and line breaks, so "no-cache,
        // max-age=0" yields two tokens.
        size_t start = rest.find_first_not_of(separators);
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        size_t end = rest.find_first_of(separators);
        std::string_view token = rest.substr(0, end);
        rest.remove_prefix(token.size());
        if (named(token, "private") || named(token, "no-store")) _private = true;
        if (auto shared = number(token, "s-maxage")) _sharedMaxAge = shared;
        // max-age alone, or followed by "=", sets _maxAge even without a number; "max-ages" does
        // not set it.
        if (token.size() >= 7 && strncasecmp(token.data(), "max-age", 7) == 0 &&
            (token.size() == 7 || token[7] == '=')) {
            _maxAge = true;
            if (auto age = number(token, "max-age")) _maxAgeValue = age;
        }
    }
}

std::optional<int32_t> CachePolicy::directive() const
{
    // An s-maxage of 0 is passed over in favour of max-age.
    if (_sharedMaxAge && *_sharedMaxAge > 0) return _sharedMaxAge;
    return _maxAgeValue;
}

// private or no-store forbids keeping; an entity tag then allows it whatever the ages say; a
// max-age of 0 or without a number forbids it; otherwise an expiry already past forbids it.
bool CachePolicy::storable(time_t now) const
{
    if (_private) return false;
    if (_etag) return true;
    std::optional<int32_t> value = directive();
    if (_maxAge && (!value || *value == 0)) return false;
    return _expires == 0 || _expires > now;
}

int64_t CachePolicy::lifetime(time_t now) const
{
    if (_etag) return year;
    if (std::optional<int32_t> value = directive()) {
        if (_expires == 0) return *value;
        // Example: max-age=600 with expires 300 seconds away gives 300.
        return std::min<int64_t>(*value, int64_t(_expires) - now);
    }
    return _expires != 0 ? int64_t(_expires) - now : -1;
}

bool CachePolicy::fresh(time_t now) const
{
    // An expires time decides alone here, before any age directive is looked at.
    if (_expires != 0) return now < _expires;
    std::optional<int32_t> value = directive();
    // "max-age" without a number is as good as 0
    if (!value && _maxAge) value = 0;
    // Example: date 1000 with max-age=60 is fresh up to now 1060. Without expires and without any
    // max-age, a copy is never fresh.
    return value && int64_t(now) <= int64_t(_date) + *value;
}

}
