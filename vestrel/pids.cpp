#include "vestrel/pids.h"

#include <cctype>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>

#include <unistd.h>

namespace {

/** beyond this a number is no process id, and reading it on would only overflow */
constexpr int64_t beyond = int64_t(INT32_MAX) + 1;

// the states /proc gives a process that has ended but is not yet reaped (zombie, dead)
constexpr const char *endedStates = "ZXx";

// The process's state letter from /proc/<id>/stat, 0 when it cannot be read
// (no /proc): the letter follows the command, which is in parentheses and
// may itself hold any byte, ")" and blanks included, so the last ")" ends it.
char state(int32_t id)
{
    std::string path = "/proc/" + std::to_string(id) + "/stat";
    FILE *file = std::fopen(path.c_str(), "re");
    if (file == nullptr) return 0;
    char line[512];
    size_t size = std::fread(line, 1, sizeof line - 1, file);
    std::fclose(file);
    line[size] = 0;
    const char *end = std::strrchr(line, ')');
    return end != nullptr && end[1] == ' ' ? end[2] : 0;
}

// A process that runs: kill finds it and it is no zombie. A process killed
// a moment ago stays a zombie until its parent reaps it (a supervisor that
// restarts at once may start the next before that): it holds no place.
bool running(int64_t id)
{
    // ids of 0 and below name process groups (or every process) for
    // kill(), so they would always look alive and could block every start
    if (id <= 0 || id >= beyond || ::kill(static_cast<pid_t>(id), 0) != 0) return false;
    char letter = state(static_cast<int32_t>(id));
    return letter == 0 || std::strchr(endedStates, letter) == nullptr;
}

}

Pids::Pids(FILE *file) : _file(file)
{
    int64_t number;
    while (next(number)) {
        if (running(number)) _ids.insert(static_cast<int32_t>(number));
        else _changed = true;
    }
}

bool Pids::next(int64_t &number)
{
    int c;
    while ((c = std::getc(_file)) != EOF && std::isspace(c)) {}
    bool negative = c == '-';
    if (c == '-' || c == '+') c = std::getc(_file);
    if (c == EOF || !std::isdigit(c)) return false;
    number = 0;
    while (c != EOF && std::isdigit(c)) {
        if (number < beyond) number = number * 10 + (c - '0');
        c = std::getc(_file);
    }
    if (c != EOF) std::ungetc(c, _file);
    if (negative) number = -number;
    return true;
}

Pids::~Pids()
{
    if (!_changed) return;
    std::fflush(_file);
    if (::ftruncate(::fileno(_file), 0) != 0) return;
    std::rewind(_file);
    for (int32_t id : _ids) std::fprintf(_file, "%d\n", id);
    std::fflush(_file);
}

void Pids::add(int32_t id)
{
    _ids.insert(id);
    _changed = true;
}

void Pids::remove(int32_t id)
{
    _ids.erase(id);
    _changed = true;
}
