#pragma once

namespace Zorvane::Browse {

class File;

/**
 *  The receiver of a download's result, kept alive by its user until it has
 *  been answered or the download was aborted. It hears exactly one of the
 *  two reports, from the loop, unless its download is aborted (then none).
 *  A report may abort the download, start others or destroy the context.
 */
class Downloader
{
public:
    /** the document; the file is shared, so a copy may be kept */
    virtual void onDownloaded(const File &file) = 0;

    /** code: the HTTP status of a response that was not taken, 0 when no response came */
    virtual void onFailed(int code, const char *message) = 0;

protected:
    ~Downloader() = default;
};

}
