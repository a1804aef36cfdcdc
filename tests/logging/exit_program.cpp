// A program whose log outlives main, as a service's does: the log is made
// before main and its directory in main, and the last lines reach the
// directory at exit, where they rotate it and compress the old file. Each
// line is tagged on the log thread with a key of libuuid and a digest of
// OpenSSL, so that the last pass needs all three run-time bindings after
// everything main made has been destroyed.
//
// Usage: logging_exit_program <log path> <lines>; writes <lines> lines
// "before N" in main and <lines> lines "after N" that are delivered at exit.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "logging/directory.h"
#include "logging/log.h"
#include "logging/rotator.h"
#include "openssl/functions.h"
#include "support/fixtures/hex.h"
#include "toolbox/unique_key.h"

using namespace Zorvane;

namespace {

constexpr size_t maximumSize = 2048;
constexpr size_t keptFiles = 1000;
constexpr size_t digestSize = 20;

// appends " <key> <SHA-1 of the text in hex>" to every line
class Tagging : public Logging::Preprocessor
{
public:
    void preprocess(Logging::Writer *writer, const Logging::priority &level, const std::string &text) override
    {
        unsigned char digest[digestSize];
        OpenSSL::SHA1(reinterpret_cast<const unsigned char *>(text.data()), text.size(), digest);
        writer->write(level, text + " " + Toolbox::UniqueKey() + " " + Support::hexDigits(digest, sizeof(digest)));
    }
};

// holds the log thread until the directory is destroyed at exit
class Gate
{
private:
    std::mutex _mutex;
    std::condition_variable _condition;
    bool _open = false;
    bool _arrived = false;

public:
    // on the log thread: tells that it arrived, then waits until opened
    void wait()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _arrived = true;
        _condition.notify_all();
        _condition.wait(lock, [this] { return _open; });
    }
    void arrival()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _condition.wait(lock, [this] { return _arrived; });
    }
    void open()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _open = true;
        _condition.notify_all();
    }
};

Tagging tagging;
Logging::Log processLog(0, &tagging);
Gate gate;

// lets the held lines through as it is destroyed, so that they rotate the
// directory after every object that main made first is gone
class HeldDirectory : public Logging::Directory
{
public:
    using Logging::Directory::Directory;
    ~HeldDirectory() override
    {
        gate.open();
        log().flush();
    }
};

}

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <log path> <lines>\n", argv[0]);
        return 2;
    }
    const int lines = std::atoi(argv[2]);
    static Logging::LimitedRotator limit(keptFiles);
    static Logging::MaxSizeRotator size(maximumSize, &limit);
    static Logging::CompressionRotator compression(&size);
    static HeldDirectory directory(processLog, argv[1], &compression);
    for (int i = 0; i < lines; ++i) processLog.proxy(1) << "before " << i << std::flush;
    // rotations in main: zlib, libuuid and OpenSSL are bound now, after the
    // directory was made, and so would be destroyed before it
    processLog.flush();
    processLog.execute([] { gate.wait(); }, false);
    gate.arrival();
    for (int i = 0; i < lines; ++i) processLog.proxy(1) << "after " << i << std::flush;
    return 0;
}
