/*
 * Reads a whole file unchanged in binary mode; a file that will not open leaves the content empty.
 */
#include "toolbox/file_contents.h"

#include <fstream>
#include <sstream>

namespace Zorvane::Toolbox {

FileContents::FileContents(const char *path)
{
    std::ifstream stream(path, std::ios::binary);
    if (!stream.is_open()) return;
    std::ostringstream buffer;
    buffer << stream.rdbuf();
    _content = buffer.str();
}

}
