#include "logging/directory_files.h"

#include <cerrno>
#include <cstdio>
#include <ostream>

#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <unistd.h>

#include "filter/gzip.h"
#include "filter/stream.h"
#include "zlib/functions.h"

namespace Zorvane::Logging {

namespace {

constexpr size_t blockSize = 4096;
constexpr mode_t fileMode = 0640;
constexpr int gzipWindow = 31;

/**
 *  Owner of one open descriptor.
 */
class Descriptor
{
private:
    int _fd;

public:
    explicit Descriptor(int fd) : _fd(fd) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor()
    {
        if (_fd >= 0) ::close(_fd);
    }
    int fd() const { return _fd; }
    // gives up ownership
    int release()
    {
        int fd = _fd;
        _fd = -1;
        return fd;
    }
};

// reads a whole block unless the file ends; -1 on a read error
ssize_t readBlock(int fd, char *block, size_t size)
{
    for (;;) {
        ssize_t result = ::read(fd, block, size);
        if (result >= 0 || errno != EINTR) return result;
    }
}

// streams a file through the gzip filter into the output descriptor, which
// it closes; true when everything was read, compressed, written, synced
// and closed without an error
bool compressInto(const std::string &source, int output, size_t &original)
{
    __gnu_cxx::stdio_filebuf<char> buffer(output, std::ios::out | std::ios::binary);
    std::ostream stream(&buffer);
    // never blocks, should something other than our file be found there
    Descriptor input(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (input.fd() < 0) return false;
    bool complete = true;
    {
        Filter::Stream sink(&stream);
        Filter::Gzip gzip(&sink);
        char block[blockSize];
        ssize_t read;
        while ((read = readBlock(input.fd(), block, blockSize)) > 0) {
            gzip.process(block, static_cast<size_t>(read), false);
            original += static_cast<size_t>(read);
        }
        complete = read == 0 && gzip.finish();
    }
    stream.flush();
    complete = complete && stream.good() && ::fsync(output) == 0;
    return buffer.close() != nullptr && complete;
}

// decompresses the file and compares the byte count; zlib checks the
// gzip trailer's CRC on the way
bool verify(const std::string &path, size_t original)
{
    Descriptor input(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (input.fd() < 0) return false;
    z_stream stream{};
    if (Zlib::macroInflateInit2(&stream, gzipWindow) != Z_OK) return false;
    char block[blockSize];
    char output[blockSize];
    size_t total = 0;
    int result = Z_OK;
    ssize_t read;
    while (result == Z_OK && (read = readBlock(input.fd(), block, blockSize)) > 0) {
        stream.next_in = reinterpret_cast<Bytef *>(block);
        stream.avail_in = static_cast<uInt>(read);
        do {
            stream.next_out = reinterpret_cast<Bytef *>(output);
            stream.avail_out = blockSize;
            result = Zlib::inflate(&stream, Z_NO_FLUSH);
            total += blockSize - stream.avail_out;
        } while (result == Z_OK && stream.avail_out == 0);
        // no progress only means the next block is needed
        if (result == Z_BUF_ERROR) result = Z_OK;
    }
    Zlib::inflateEnd(&stream);
    return result == Z_STREAM_END && total == original;
}

}

bool renameNoReplace(const std::string &from, const std::string &to)
{
    if (from == to) return true;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // a file system without the flag: a link fails on an existing name too
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

bool CurrentDirectoryFile::rename(const char *name)
{
    if (!renameNoReplace(directory() + "/" + this->name(), directory() + "/" + name)) return false;
    _size = 0;
    return true;
}

bool CurrentDirectoryFile::remove()
{
    if (::unlink((directory() + "/" + name()).c_str()) != 0) return false;
    _size = 0;
    return true;
}

bool HistoricDirectoryFile::rename(const char *name)
{
    std::string target = directory() + "/" + name;
    if (!renameNoReplace(_path, target)) return false;
    _path = target;
    ::lstat(_path.c_str(), &_status);
    return true;
}

bool HistoricDirectoryFile::remove() { return ::unlink(_path.c_str()) == 0; }

bool CompressionWrapper::compress(const std::string &target)
{
    std::string path = directory() + "/" + target;
    // never replaces a file: an existing name makes the move fail
    Descriptor output(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, fileMode));
    if (output.fd() < 0) return false;
    bool done = false;
    try {
        size_t original = 0;
        // the source goes only after its copy is complete and checked
        done = compressInto(directory() + "/" + _file->name(), output.release(), original) && verify(path, original) &&
               _file->remove();
    } catch (...) {
        // zlib missing or failing: the file stays uncompressed in place
        done = false;
    }
    if (!done) ::unlink(path.c_str());
    return done;
}

}
