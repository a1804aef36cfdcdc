/*
 * Implements the default ordering, moving and usability of the rotator chain, along with the size,
 * count and compression policies built on it. A policy either decides a call itself or falls
 * through to the base Rotator method, which forwards to the next rotator when there is one. The
 * compression policy wraps a file so that the rest of the chain sees and renames plain names,
 * while the wrapper compresses the current file as it moves to number one.
 */
#include "logging/rotator.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "logging/directory_files.h"

namespace Zorvane::Logging {

namespace {

constexpr int decimal = 10;
constexpr const char *compressedSuffix = ".gz";
constexpr size_t compressedSuffixSize = 3;

// the number after the last "." (0 when no digits follow)
int number(const char *dot) { return static_cast<int>(std::strtol(dot + 1, nullptr, decimal)); }

bool compressed(const std::string &name)
{
    return name.size() > compressedSuffixSize &&
           name.compare(name.size() - compressedSuffixSize, compressedSuffixSize, compressedSuffix) == 0;
}

// the name without a ".gz" at its end
std::string uncompressed(const std::string &name)
{
    return compressed(name) ? name.substr(0, name.size() - compressedSuffixSize) : name;
}

}

int Rotator::compare(const char *a, const char *b)
{
    // With a next rotator, its order is used as is. Otherwise the numbers after the last dot are
    // compared: "app.log" reads ".log" as 0 and sorts before "app.log.1", and "app.log.2" sorts
    // before "app.log.10".
    if (_next) return _next->compare(a, b);
    const char *dotA = std::strrchr(a, '.');
    const char *dotB = std::strrchr(b, '.');
    if (dotA && dotB) {
        int numberA = number(dotA);
        int numberB = number(dotB);
        if (numberA != numberB) return numberA - numberB;
    }
    return std::strcmp(a, b);
}

bool Rotator::move(Directory::File &file)
{
    if (_next) return _next->move(file);
    const std::string &name = file.name();
    // The current file, at index 0, gets ".1" appended. An older file has the number after its
    // last dot replaced by its index plus one, so "app.log.2" at index 2 becomes "app.log.3".
    if (file.index() == 0) return file.rename((name + ".1").c_str());
    size_t dot = name.rfind('.');
    // A name without a dot cannot be renumbered, so false stops the moving of older files.
    if (dot == std::string::npos) return false;
    return file.rename((name.substr(0, dot + 1) + std::to_string(file.index() + 1)).c_str());
}

bool Rotator::usable(const Directory::File &file, size_t size) { return _next ? _next->usable(file, size) : true; }

bool MaxSizeRotator::usable(const Directory::File &file, size_t size)
{
    // Refuses only when the write would go past the maximum; reaching it exactly still leaves the
    // decision to the rest of the chain.
    if (file.size() + size > _maximum) return false;
    return Rotator::usable(file, size);
}

bool LimitedRotator::move(Directory::File &file)
{
    // With limit 3, indexes 0 to 2 move on and index 3 is removed, so files 1 to 3 remain.
    if (file.index() < _limit) return Rotator::move(file);
    return file.remove();
}

int CompressionRotator::compare(const char *a, const char *b)
{
    // compressed and plain older files order by their number alike
    return Rotator::compare(uncompressed(a).c_str(), uncompressed(b).c_str());
}

bool CompressionRotator::move(Directory::File &file)
{
    CompressionWrapper wrapper(nullptr, &file);
    // Older files are shown to later rotators under their plain name, so they renumber "app.log.2"
    // rather than "app.log.2.gz".
    if (file.index() != 0) wrapper.name(uncompressed(file.name()));
    return Rotator::move(wrapper);
}

bool CompressionWrapper::rename(const char *name)
{
    std::string target = name;
    // The current file is compressed into the new name plus ".gz" instead of being renamed.
    if (_file->index() == 0) return compress(target + compressedSuffix);
    // an older file keeps what it is: compressed or (from an earlier
    // chain) plain
    if (compressed(_file->name())) target += compressedSuffix;
    return _file->rename(target.c_str());
}

}
