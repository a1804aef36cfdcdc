#pragma once
#include <string>

namespace Zorvane::Toolbox {

/**
 *  The whole content of a file, empty when it cannot be read.
 */
class FileContents
{
private:
    std::string _content;

public:
    explicit FileContents(const char *path);
    virtual ~FileContents() = default;

    const std::string &content() const { return _content; }
    operator const std::string &() const { return _content; }
};

}
