#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string_view>

#include "json/function.h"
#include "json/processor.h"

namespace Zorvane::JSON {

/**
 *  Writes a value as JSON text in libfastjson's spacing, numbers and escapes,
 *  but each string whole by its length: libfastjson's own writer ends a
 *  string at its first NUL, so a NUL read as \u0000 would be lost on the way
 *  out. Collects the text in the caller's buffer and hands it to the
 *  processor when the buffer is full and at finish(). Lives for one text.
 */
class Writer
{
private:
    Processor &_processor;
    char *_buffer;
    size_t _capacity;
    size_t _used = 0;
    size_t _written = 0;
    bool _spaced;
    // a value whose place in the text is told, and that place once written
    const fjson_object *_watched = nullptr;
    size_t _watchedBegin = 0;
    size_t _watchedEnd = 0;
    bool _seen = false;
    // looked at before each element and member, when set
    const std::atomic<bool> *_stop = nullptr;

    void flush();
    void write(fjson_object *object);
    void put(const char *text, size_t size)
    {
        if (size == 0) return;
        if (size > _capacity - _used) return putLong(text, size);
        memcpy(_buffer + _used, text, size);
        _used += size;
    }
    void putLong(const char *text, size_t size);
    // the writer's most frequent call, for every quote, bracket and separator: inline while the buffer has room
    void put(char byte)
    {
        if (_used < _capacity) _buffer[_used++] = byte;
        else putFull(byte);
    }
    void putFull(char byte);
    void literal(std::string_view text) { put(text.data(), text.size()); }
    void string(const char *text, size_t size);
    static size_t collect(void *opaque, const char *text, size_t size);
    void number(fjson_object *object);
    void integer(int64_t number);
    void elements(fjson_object *array);
    void members(fjson_object *object);
    void open(char bracket, bool empty);
    void separate(bool first);
    void close(char bracket, bool empty);
    // throws Stopped once the stop flag is set
    void checkStop() const
    {
        if (_stop != nullptr && _stop->load(std::memory_order_relaxed)) throw Stopped();
    }

public:
    /** what a writer throws when it finds its stop flag set: the text is left unfinished */
    class Stopped : public std::exception
    {
    public:
        const char *what() const noexcept override { return "writing stopped"; }
    };

    // spaced: libfastjson's spaced form; otherwise its plain form
    Writer(Processor &processor, char *buffer, size_t capacity, bool spaced)
        : _processor(processor), _buffer(buffer), _capacity(capacity), _spaced(spaced)
    {}
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;
    virtual ~Writer() = default;

    void value(fjson_object *object)
    {
        if (object == nullptr || object != _watched || _seen) return write(object);
        _watchedBegin = _written + _used;
        write(object);
        _watchedEnd = _written + _used;
        _seen = true;
    }

    /**
     *  A flag from another thread that ends the writing (the writing of a
     *  document of a hundred megabytes takes seconds): looked at before each
     *  element and member, it throws Stopped once set.
     */
    void stopWhen(const std::atomic<bool> *stop) { _stop = stop; }

    /** the value (not JSON null) whose place in the text where() tells; its first writing counts */
    void watch(const fjson_object *object) { _watched = object; }
    /** where the watched value begins and ends in the text: false when it was not written */
    bool where(size_t &begin, size_t &end) const
    {
        begin = _watchedBegin;
        end = _watchedEnd;
        return _seen;
    }

    // hands over what is collected; the number of bytes the processor took
    size_t finish();
};

}
