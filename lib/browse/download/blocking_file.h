#pragma once
#include <string>

#include "browse/connection/post_data.h"
#include "browse/download/downloader.h"
#include "browse/download/file.h"

namespace Zorvane::Browse {

class IpAddresses;
class Url;

/**
 *  A document downloaded before the constructor returns: a private loop,
 *  a resolver with the system's configuration and a client context without
 *  a cache run the download (10 redirects at most) to its end, and are
 *  gone afterwards. The caller's blacklist and whitelist apply to every
 *  address of every hop, as in the caller's own context. A failure throws
 *  the standard runtime error with its text. Blocks the calling thread and
 *  shares nothing with other loops.
 */
class BlockingFile : public File, private Downloader
{
private:
    std::string _failure;

    void onDownloaded(const File &file) override;
    void onFailed(int code, const char *message) override;

    void run(const Url &url, PostData *data, const IpAddresses &blacklist, const IpAddresses &whitelist);

public:
    static constexpr size_t redirects = 10;

    BlockingFile(const Url &url, const IpAddresses &blacklist, const IpAddresses &whitelist);
    BlockingFile(const Url &url, PostData &&data, const IpAddresses &blacklist, const IpAddresses &whitelist);
    ~BlockingFile() override = default;
};

}
