/*
 * Runs one download to its end on a private loop and turns the outcome into either the downloaded
 * file or an exception. run sets a failure text first, builds a loop, resolver and context inside
 * a block, and starts the download with this object as the downloader. It then turns the loop
 * until the context has no queues, live connections, delayed or running downloads. onDownloaded
 * copies the file in and clears the failure; onFailed stores its text.
 */
#include "browse/download/blocking_file.h"

#include <memory>
#include <stdexcept>

#include "browse/client/context.h"
#include "browse/client/stats.h"
#include "browse/url/ip_addresses.h"
#include "browse/url/url.h"
#include "event/loop.h"
#include "resolver/jobs/resolver.h"

namespace Zorvane::Browse {

BlockingFile::BlockingFile(const Url &url, const IpAddresses &blacklist, const IpAddresses &whitelist)
{
    run(url, nullptr, blacklist, whitelist);
}

BlockingFile::BlockingFile(const Url &url, PostData &&data, const IpAddresses &blacklist, const IpAddresses &whitelist)
{
    run(url, &data, blacklist, whitelist);
}

void BlockingFile::run(const Url &url, PostData *data, const IpAddresses &blacklist, const IpAddresses &whitelist)
{
    // Stays set if the loop stops without either callback having run.
    _failure = "download failed";
    {
        Event::ThreadLoop loop;
        Dns::Resolver resolver(&loop, true);
        Context context(&loop, DNS::Ip("0.0.0.0"), resolver);
        context.blacklist(blacklist);
        context.whitelist(whitelist);
        if (data != nullptr) context.download(url, std::move(*data), this, redirects);
        else context.download(url, this, redirects);
        // the resolver's watchers keep the loop alive: run until the download and its connections are over
        auto busy = [&context] {
            size_t queues = 0;
            // Queues are counted by visiting the stats of each one.
            context.stats([&queues](const Stats &) { ++queues; });
            return queues > 0 || context.live() > 0 || context.delayed() > 0 || context.downloads() > 0;
        };
        while (busy()) ev_run(loop.loop(), EVRUN_ONCE);
    }
    // Checked after the block, once loop, resolver and context are destroyed.
    if (!_failure.empty()) throw std::runtime_error(_failure);
}

void BlockingFile::onDownloaded(const File &file)
{
    static_cast<File &>(*this) = file;
    _failure.clear();
}

void BlockingFile::onFailed(int code, const char *message)
{
    (void)code;
    // An absent or empty message falls back to the generic text, so run's empty check never takes
    // a failure for success.
    _failure = message != nullptr && *message != '\0' ? message : "download failed";
}

}
