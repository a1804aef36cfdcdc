#pragma once
#include "browse/download/cache.h"
#include "browse/download/file.h"

namespace Zorvane::Browse {

/**
 *  Keeps a downloaded file alive while the cache stores its text. Owned by
 *  itself: made for one store, it deletes itself when the cache tells that
 *  the file is stored.
 */
class Waiter final : public Cache::Storer
{
private:
    File _file;

    ~Waiter() = default;

public:
    explicit Waiter(File file) : _file(std::move(file)) {}
    Waiter(const Waiter &) = delete;
    Waiter &operator=(const Waiter &) = delete;

    void onStored(const std::string &url) override
    {
        (void)url;
        delete this;
    }
};

}
