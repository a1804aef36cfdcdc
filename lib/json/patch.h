/*
 * Records JSON patch operations in order for Value::apply. Each builder appends one Operation
 * through push() and returns the patch, so calls can be chained. Fields an operation does not use
 * keep their defaults: from is a default Pointer except for move and copy, and value is a default
 * Value for remove, move and copy.
 */
#pragma once
#include <vector>

#include "json/pointer.h"
#include "json/value.h"

namespace Zorvane::JSON {

/**
 *  A sequence of JSON patch operations for Value::apply.
 */
class Patch
{
public:
    enum class Kind : int { Add = 0, Remove = 1, Replace = 2, Move = 3, Copy = 4, Test = 5 };

    struct Operation
    {
        Kind kind;
        Pointer path;
        Pointer from;
        Value value;
    };

private:
    std::vector<Operation> _operations;

public:
    Patch &add(Pointer path, Value value) { return push(Kind::Add, std::move(path), {}, std::move(value)); }
    Patch &remove(Pointer path) { return push(Kind::Remove, std::move(path), {}, {}); }
    Patch &replace(Pointer path, Value value) { return push(Kind::Replace, std::move(path), {}, std::move(value)); }
    /* The source comes first in the arguments but is stored in from, and the destination goes in
       path. */
    Patch &move(Pointer from, Pointer path) { return push(Kind::Move, std::move(path), std::move(from), {}); }
    Patch &copy(Pointer from, Pointer path) { return push(Kind::Copy, std::move(path), std::move(from), {}); }
    Patch &test(Pointer path, Value value) { return push(Kind::Test, std::move(path), {}, std::move(value)); }

    Patch &push(Kind kind, Pointer path, Pointer from, Value value)
    {
        _operations.push_back({kind, std::move(path), std::move(from), std::move(value)});
        return *this;
    }

    const std::vector<Operation> &operations() const { return _operations; }
    bool empty() const { return _operations.empty(); }
};

}
