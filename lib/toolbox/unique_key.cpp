#include "toolbox/unique_key.h"
#include "toolbox/random.h"
#include "toolbox/uuid.h"

namespace Zorvane::Toolbox {

namespace {

constexpr size_t uuidBytes = 16;
constexpr size_t uuidText = 37;
constexpr size_t randomLength = 32;
constexpr const char *hexDigits = "0123456789abcdef";

}

UniqueKey::UniqueKey(Source source)
{
    if (source == Source::automatic && Uuid::valid()) {
        unsigned char uuid[uuidBytes];
        char text[uuidText];
        Uuid::generate(uuid);
        Uuid::unparse(uuid, text);
        assign(text);
        return;
    }
    while (size() < randomLength) {
        uint32_t number = Random::rand();
        // the bytes in memory order, least significant first
        for (int byte = 0; byte < 4; ++byte, number >>= 8) {
            push_back(hexDigits[(number >> 4) & 0xF]);
            push_back(hexDigits[number & 0xF]);
        }
    }
}

}
