#include "vestrel/pids.h"

#include <cctype>
#include <csignal>
#include <cstdint>

#include <unistd.h>

namespace {

/** beyond this a number is no process id, and reading it on would only overflow */
constexpr int64_t beyond = int64_t(INT32_MAX) + 1;

}

Pids::Pids(FILE *file) : _file(file)
{
    int64_t number;
    while (next(number)) {
        // ids of 0 and below name process groups (or every process) for
        // kill(), so they would always look alive and could block every start
        bool alive = number > 0 && number < beyond && ::kill(static_cast<pid_t>(number), 0) == 0;
        if (alive) _ids.insert(static_cast<int32_t>(number));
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
