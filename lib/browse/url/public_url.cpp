/*
 * Masks a URL's user information as "***". A parsed Url is masked at the positions its Pointers
 * give; text that fails to parse falls back to MaskedUrls' scan.
 */
#include "browse/url/public_url.h"

#include <exception>

#include "browse/url/masked_urls.h"

namespace {

constexpr const char *mask = "***";

}

namespace Zorvane::Browse {

PublicUrl::PublicUrl(const Url &url) : _text(url.str())
{
    const auto &parts = url.pointers();
    // Without user information or a host there is nothing to cut, and the text stays as str() gave
    // it.
    if (parts.user() == nullptr || parts.host() == nullptr) return;
    size_t start = size_t(parts.user() - parts.text());
    // the host begins right after the "@" that ends the user information
    size_t at = size_t(parts.host() - parts.text()) - 1;
    if (start <= at && at < _text.size()) _text.replace(start, at - start, mask);
}

PublicUrl::PublicUrl(std::string_view text)
{
    try {
        _text = PublicUrl(Url(std::string(text))).str();
    } catch (const std::exception &) {
        _text = MaskedUrls(std::string(text)).str();
    }
}

}
