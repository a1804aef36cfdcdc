#pragma once

namespace Zorvane::Dynamic {

/**
 *  One opened shared library: the loader handle that dlopen returned (null
 *  when the file did not load), whether it was opened from a file name, and
 *  that name. Owned through a shared pointer by one Library and by every
 *  binding made from it; dlclose runs with the last share.
 *
 *  The name is kept as the pointer given, not a copy: candidate names live in
 *  static arrays that outlive every handle.
 */
class Handle
{
private:
    void *_handle;
    bool _named;
    const char *_name;

public:
    /**
     *  Opens the file; a null name opens the process's own image. Never
     *  throws: a file that does not load leaves a null loader handle, and the
     *  loader's error text stays pending for this thread.
     */
    explicit Handle(const char *name);

    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;

    virtual ~Handle();

    /** the loader handle, null when the file did not load */
    void *handle() const { return _handle; }

    /** true when opened from a file name, also when that file did not load */
    bool named() const { return _named; }
};

}
