#pragma once
#include <memory>

#include "dynamic/handle.h"

namespace Zorvane::Dynamic {

/**
 *  A shared library found among candidate file names, or the process's own
 *  image. Holds one share of its current Handle; bindings made from it hold
 *  their own shares, so they stay callable after the Library is gone.
 *
 *  A library that loads from none of its names raises nothing: its users
 *  test valid() and fall back or fail in their own way.
 */
class Library
{
private:
    std::shared_ptr<Handle> _handle;

public:
    /** the process's own image: the program and its global symbol scope */
    Library();

    /** the first file of a null-terminated list of names that loads */
    explicit Library(const char *const *versions);

    virtual ~Library() = default;

    /**
     *  Replaces the held file by the first of a null-terminated list that
     *  loads. When none loads, the Library holds the last candidate's
     *  handle, which is null: valid() is false and named() true.
     */
    void open(const char *const *versions);

    /** a file (or the process's image) is held and loaded */
    bool valid() const { return handle() != nullptr; }

    /** the loader handle, null when nothing is held or it did not load */
    void *handle() const { return _handle ? _handle->handle() : nullptr; }

    /** the held handle was opened from a file name (false when none is held) */
    bool named() const { return _handle && _handle->named(); }

    /** a share of the current handle, for a binding to keep */
    std::shared_ptr<Handle> share() const { return _handle; }
};

}
