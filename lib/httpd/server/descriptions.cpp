/*
 * Looks up a status code's reason text by binary search over a constant table sorted by code. A
 * compile-time check stops the build when that order is broken. A code missing from the table gets
 * the text of the table's first row, so a caller always receives a string. The single instance is
 * a function-local static, which C++11 initializes once even when worker threads ask for it first.
 */
#include "httpd/server/descriptions.h"

#include <algorithm>
#include <iterator>

namespace Zorvane::Httpd {

namespace {

// One row of the table: a code and its reason text, a string literal with static lifetime, so
// text() can hand out the pointer itself.
struct Entry
{
    int code;
    const char *text;
};

// sorted by code, for the binary search below
constexpr Entry entries[] = {
    {0, "Unknown"},
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authorative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi Status"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Moved Temporarily"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {306, "Switch Proxy"},
    {307, "Temporary Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Time-out"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request-URI Too Large"},
    {415, "Unsupported Media Type"},
    {416, "Requested Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Unordered Collection"},
    {426, "Upgrade Required"},
    // a head too large to read is answered with this code
    {431, "Request Header Fields Too Large"},
    {444, "No Response"},
    {449, "Retry With"},
    {450, "Blocked by Windows Parental Controls"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Time-out"},
    {505, "HTTP Version not supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {509, "Bandwidth Limit Exceeded"},
    {510, "Not Extended"},
};

// Demands strictly rising codes, so a duplicate fails as well as a misplaced row; lower_bound
// relies on this order, and a misplaced code could be missed by the lookup.
constexpr bool sorted()
{
    for (size_t i = 1; i < std::size(entries); ++i)
        if (entries[i - 1].code >= entries[i].code) return false;
    return true;
}
static_assert(sorted(), "status codes must be sorted for the binary search");

}

const Descriptions &Descriptions::instance()
{
    static const Descriptions descriptions;
    return descriptions;
}

const char *Descriptions::text(int code) const
{
    // Finds the first row whose code is not below the one asked; for 418, say, that is the 422
    // row, and the code check below then sends it to the fallback.
    auto found = std::lower_bound(std::begin(entries), std::end(entries), code,
                                  [](const Entry &entry, int value) { return entry.code < value; });
    // Past the end (any code above 510) or a mismatched code returns the code-0 row, never null.
    if (found == std::end(entries) || found->code != code) return entries[0].text;
    return found->text;
}

}
