/*
 * Reads and edits a Value at JSON pointer locations, token by token through Pointer's parts. set
 * makes the path it needs, creating or overwriting containers only after a walk that changes
 * nothing. add, remove and replace find the parent by walking every token but the last, and act
 * there. Each store gives the container its own reference to the value, and a value that reaches
 * its target container is refused. move and copy build on remove and add, and apply builds on test
 * and the rest.
 */
#include <stdexcept>

#include "json/patch.h"
#include "json/pointer.h"
#include "json/reach.h"
#include "json/value.h"

// Reading and editing a Value through JSON pointers.

namespace Zorvane::JSON {

namespace {

using Part = Pointer::Part;

bool isArray(fjson_object *object) { return function::get_type(object) == fjson_type_array; }
bool isObject(fjson_object *object) { return function::get_type(object) == fjson_type_object; }

// whether the object is the container kind the token asks for
bool fits(fjson_object *object, const Part &part) { return part.wantsArray() ? isArray(object) : isObject(object); }

Value emptyContainer(const Part &part) { return Value(part.wantsArray() ? Type::Array : Type::Object); }

size_t elementCount(fjson_object *array) { return isArray(array) ? function::array_length(array) : 0; }

// an index that a store may use without a gap beyond the bound
bool withinGap(int index, size_t length)
{
    // For example, an array of 10 takes indices 0 to 266; negative indices are refused.
    return index >= 0 && static_cast<size_t>(index) <= length + Value::maxIndexGap;
}

// the value shared, for calls that consult a raw container
Value view(fjson_object *object) { return Value::adopt(function::get(object)); }

// stores the value in a container of the kind the token asks for; false
// when an array cannot take it
bool store(fjson_object *container, const Part &part, const Value &value)
{
    // The container takes its own reference. The append token stores at index length, the end;
    // array_put_idx gives 0 on success.
    fjson_object *reference = function::get(value.object());
    if (isObject(container)) {
        function::object_add(container, part.token().c_str(), reference);
        return true;
    }
    int index = part.append() ? static_cast<int>(function::array_length(container)) : part.index();
    return function::array_put_idx(container, index, reference) == 0;
}

// every token but the last must match, walking from the document
bool parent(const Value &document, const Pointer &pointer, Value &container)
{
    // For example, for /a/b/c the walk passes a and b, leaving container at /a/b.
    if (document.isNull() || pointer.empty()) return false;
    container = document;
    const auto &parts = pointer.parts();
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        if (!parts[i].match(container)) return false;
        container = parts[i].apply(container);
    }
    return true;
}

}

Value::Value(const Value &document, const Pointer &pointer) : Value(pointer.apply(document))
{
    // apply also gives JSON null for a member holding JSON null, so only a location that does not
    // match throws.
    if (isNull() && !pointer.match(document))
        throw std::runtime_error("Input document did not match with JSON pointer");
}

Value Value::get(const Pointer &pointer) const { return pointer.apply(*this); }

bool Value::test(const Pointer &pointer, const Value &value) const
{
    // match comes first, so a missing location fails a test against JSON null.
    return pointer.match(*this) && pointer.apply(*this).equals(value);
}

bool Value::set(const Pointer &pointer, const Value &value)
{
    const auto &parts = pointer.parts();
    if (parts.empty()) return false;

    // walk without changing anything first: refuse indices beyond the gap
    // and values that would come to contain themselves
    fjson_object *current = fits(_object, parts[0]) ? _object : nullptr;
    // current is the existing container at each step, or nullptr where one will be made; a
    // container still to be made counts as length 0, so an array index of 300 under a missing
    // member is refused.
    for (size_t i = 0; i < parts.size(); ++i) {
        const Part &part = parts[i];
        if (part.wantsArray() && !part.append() && !withinGap(part.index(), elementCount(current))) return false;
        if (current && reaches(value.object(), current)) return false;
        if (i + 1 == parts.size()) break;
        fjson_object *child = current ? part.apply(view(current)).object() : nullptr;
        current = fits(child, parts[i + 1]) ? child : nullptr;
    }

    // Only now does anything change: a root of the wrong kind is replaced by an empty container.
    if (!fits(_object, parts[0])) *this = emptyContainer(parts[0]);
    current = _object;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        Value child = parts[i].apply(view(current));
        if (parts[i].match(view(current)) && fits(child.object(), parts[i + 1])) {
            current = child.object();
            continue;
        }
        // A missing child, or one of the wrong kind for the next token, is overwritten by a fresh
        // container: set /a/b on {"a":5} gives {"a":{"b":...}}.
        Value fresh = emptyContainer(parts[i + 1]);
        if (!store(current, parts[i], fresh)) return false;
        current = fresh.object();
    }
    return store(current, parts.back(), value);
}

bool Value::add(const Pointer &pointer, const Value &value) const
{
    Value container;
    if (!parent(*this, pointer, container)) return false;
    const Part &last = pointer.parts().back();
    if (reaches(value.object(), container.object())) return false;
    // In an object, the append token is refused rather than taken as a name.
    if (container.type() == Type::Object) return !last.append() && store(container.object(), last, value);
    if (container.type() != Type::Array) return false;
    if (last.append()) return store(container.object(), last, value);
    if (!withinGap(last.index(), container.size())) return false;
    return function::array_add_idx(container.object(), last.index(), function::get(value.object())) == 0;
}

bool Value::remove(const Pointer &pointer) const
{
    Value container;
    return parent(*this, pointer, container) && pointer.parts().back().remove(container);
}

bool Value::replace(const Pointer &pointer, const Value &value) const
{
    Value container;
    if (!parent(*this, pointer, container)) return false;
    const Part &last = pointer.parts().back();
    // An object member is stored whether or not it existed; an array index may lie up to the gap
    // past the end.
    if (last.append() || reaches(value.object(), container.object())) return false;
    if (container.type() == Type::Object) return store(container.object(), last, value);
    if (container.type() != Type::Array || !withinGap(last.index(), container.size())) return false;
    return store(container.object(), last, value);
}

bool Value::move(const Pointer &from, const Pointer &path) const
{
    // A from above path would move a value into itself. moved holds a reference, so the value
    // outlives its removal.
    if (from.empty() || from.above(path) || !from.match(*this)) return false;
    Value moved = from.apply(*this);
    if (!remove(from)) return false;
    if (add(path, moved)) return true;
    // the target could not take it: put it back where it was
    add(from, moved);
    return false;
}

bool Value::copy(const Pointer &from, const Pointer &path) const
{
    if (from.above(path) || !from.match(*this)) return false;
    // Both places then share one value, not a clone.
    return add(path, from.apply(*this));
}

bool Value::apply(const Patch &patch) const
{
    using Kind = Patch::Kind;
    for (const auto &operation : patch.operations()) {
        if (operation.kind == Kind::Test && !test(operation.path, operation.value)) return false;
    }
    // Each operation's result is discarded, so true says only that every test passed.
    for (const auto &operation : patch.operations()) {
        switch (operation.kind) {
        case Kind::Add: add(operation.path, operation.value); break;
        case Kind::Remove: remove(operation.path); break;
        case Kind::Replace: replace(operation.path, operation.value); break;
        case Kind::Move: move(operation.from, operation.path); break;
        case Kind::Copy: copy(operation.from, operation.path); break;
        default: break;
        }
    }
    return true;
}

}
