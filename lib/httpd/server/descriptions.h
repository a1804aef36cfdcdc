#pragma once

namespace Zorvane::Httpd {

/**
 *  The reason text of every status code the server knows; one instance for
 *  the process (instance() is safe from any thread, worker threads write
 *  status lines too).
 */
class Descriptions
{
private:
    Descriptions() = default;

public:
    Descriptions(const Descriptions &) = delete;
    Descriptions &operator=(const Descriptions &) = delete;
    virtual ~Descriptions() = default;

    static const Descriptions &instance();

    /** the reason text of the code, "Unknown" for a code not in the table */
    const char *text(int code) const;
};

}
