#pragma once
#include "logging/directory.h"

namespace Zorvane::Logging {

/**
 *  Base of the rotation policies, chained: each passes a call to the next
 *  rotator (not owned) or, at the end of the chain, applies the default:
 *  every file is usable, names order by their number after the last ".",
 *  and a file moves to the next number. Rotators hold no changing state.
 */
class Rotator
{
private:
    Rotator *_next;

public:
    explicit Rotator(Rotator *next = nullptr) : _next(next) {}
    virtual ~Rotator() = default;

    // orders two file names: negative, zero or positive
    virtual int compare(const char *a, const char *b);
    // moves a file one place down the history; false stops the moving of older files
    virtual bool move(Directory::File &file);
    // whether the file can take size more bytes
    virtual bool usable(const Directory::File &file, size_t size);
};

/**
 *  A file is full when the next line would take it past the maximum.
 */
class MaxSizeRotator : public Rotator
{
private:
    size_t _maximum;

public:
    // like every rotator, its own value first and then the next rotator
    explicit MaxSizeRotator(size_t maximum, Rotator *next = nullptr) : Rotator(next), _maximum(maximum) {}
    // the other order is a mistake, refused with this name in the message
    MaxSizeRotator(Rotator *next, size_t maximum) = delete;
    bool usable(const Directory::File &file, size_t size) override;
};

/**
 *  Keeps at most limit older files: a file whose index reaches the limit is
 *  removed instead of moved.
 */
class LimitedRotator : public Rotator
{
private:
    size_t _limit;

public:
    explicit LimitedRotator(size_t limit, Rotator *next = nullptr) : Rotator(next), _limit(limit) {}
    bool move(Directory::File &file) override;
};

/**
 *  Older files are kept compressed with gzip: the current file is compressed
 *  as it moves to number 1, and the later rotators see names without ".gz".
 */
class CompressionRotator : public Rotator
{
public:
    explicit CompressionRotator(Rotator *next = nullptr) : Rotator(next) {}
    int compare(const char *a, const char *b) override;
    bool move(Directory::File &file) override;
};

}
