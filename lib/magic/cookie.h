#pragma once
#include "magic/lib_magic.h"

namespace Zorvane::Magic {

/**
 *  One libmagic handle, opened with the caller's MAGIC_ flags; it loads
 *  libmagic's default database on its first question. Without libmagic the
 *  cookie is empty and answers every question with null.
 *
 *  Owns its handle; not safe for concurrent questions (callers that share a
 *  cookie serialise them). Its LibMagic must outlive it.
 */
class Cookie
{
private:
    const LibMagic &_magic;
    magic_t _cookie;
    bool _loaded = false;

    /** loads the database before the first question; false for an empty cookie */
    bool prepare();

public:
    /** a cookie of the process's libmagic */
    explicit Cookie(int flags);

    /** a cookie of the given libmagic */
    Cookie(const LibMagic &magic, int flags);

    Cookie(const Cookie &) = delete;
    Cookie &operator=(const Cookie &) = delete;
    virtual ~Cookie();

    /** loads the default database, whatever libmagic answers; an empty cookie does nothing */
    void initialize();

    /** whether the database was loaded (or its load attempted) */
    bool loaded() const { return _loaded; }

    /** whether a libmagic handle is held */
    bool empty() const { return _cookie == nullptr; }

    /**
     *  libmagic's answer for a file, an open descriptor or a buffer, as the
     *  flags ask for it; null for an empty cookie or when libmagic fails. The
     *  text belongs to libmagic until the next question on this cookie.
     */
    const char *file(const char *path);
    const char *descriptor(int fd);
    const char *buffer(const void *data, size_t size);
};

}
