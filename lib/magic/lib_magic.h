#pragma once
#include <cstddef>

#include "dynamic/library.h"
#include "dynamic/optional_function.h"

typedef struct magic_set *magic_t;

namespace Zorvane::Magic {

/** the candidate file names of libmagic, null-terminated */
extern const char *const versions[];

/**
 *  libmagic opened at run time with its six functions, each optional: a
 *  missing libmagic is no error, its cookies are simply empty. Calling a
 *  missing function throws std::bad_function_call.
 *
 *  The process has one, made by library() and kept until exit; tests make
 *  their own from other candidate lists.
 */
class LibMagic
{
public:
    Dynamic::Library library;
    Dynamic::OptionalFunction<magic_t(int)> open;
    Dynamic::OptionalFunction<void(magic_t)> close;
    Dynamic::OptionalFunction<const char *(magic_t, int)> descriptor;
    Dynamic::OptionalFunction<const char *(magic_t, const char *)> file;
    Dynamic::OptionalFunction<const char *(magic_t, const void *, size_t)> buffer;
    Dynamic::OptionalFunction<int(magic_t, const char *)> load;

    explicit LibMagic(const char *const *candidates = versions);
    LibMagic(const LibMagic &) = delete;
    LibMagic &operator=(const LibMagic &) = delete;
    virtual ~LibMagic() = default;
};

/** the process-wide libmagic, opened on the first call */
const LibMagic &library();

}
