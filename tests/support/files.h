#pragma once
#include <set>
#include <string>

namespace Support {

/**
 *  A file with the given content in the test's temporary directory
 *  (testing::TempDir()), under a fresh name; removed when the object goes.
 */
class TempFile
{
public:
    std::string path;

    explicit TempFile(const std::string &content = "");
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    ~TempFile();
};

/**
 *  A fresh directory in the test's temporary directory; removed with all
 *  it holds when the object goes.
 */
class TempDirectory
{
public:
    std::string path;

    TempDirectory();
    TempDirectory(const TempDirectory &) = delete;
    TempDirectory &operator=(const TempDirectory &) = delete;
    ~TempDirectory();

    /** the path of an entry, whether it exists or not */
    std::string file(const std::string &name) const { return path + "/" + name; }

    /** the names of the entries */
    std::set<std::string> names() const;

    /** makes or replaces a file of the directory */
    void write(const std::string &name, const std::string &content) const;
};

/** the whole content of a file; empty when it cannot be read */
std::string readFile(const std::string &path);

/** makes or replaces a file; a file that cannot be written fails the test */
void writeFile(const std::string &path, const std::string &content);

}
