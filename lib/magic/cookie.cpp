#include "magic/cookie.h"

namespace Zorvane::Magic {

Cookie::Cookie(int flags) : Cookie(library(), flags) {}

Cookie::Cookie(const LibMagic &magic, int flags)
    : _magic(magic), _cookie(magic.library.valid() ? magic.open(flags) : nullptr)
{}

Cookie::~Cookie()
{
    // a libmagic without magic_close keeps the handle until exit: a
    // destructor must not throw
    if (_cookie != nullptr && _magic.close.valid()) _magic.close(_cookie);
}

void Cookie::initialize()
{
    // an empty cookie has nothing to load into, and maybe no libmagic to call
    if (_cookie == nullptr) return;
    _magic.load(_cookie, nullptr);
    _loaded = true;
}

bool Cookie::prepare()
{
    if (_cookie == nullptr) return false;
    if (!_loaded) initialize();
    return true;
}

const char *Cookie::file(const char *path) { return prepare() ? _magic.file(_cookie, path) : nullptr; }

const char *Cookie::descriptor(int fd) { return prepare() ? _magic.descriptor(_cookie, fd) : nullptr; }

const char *Cookie::buffer(const void *data, size_t size)
{
    return prepare() ? _magic.buffer(_cookie, data, size) : nullptr;
}

}
