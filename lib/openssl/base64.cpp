#include "openssl/base64.h"

#include <algorithm>
#include <climits>

#include "openssl/bio.h"
#include "openssl/functions.h"

namespace Zorvane::OpenSSL {

namespace {

constexpr int noNewlines = 0x100;
constexpr int shouldRetry = 8;
constexpr int ctrlFlush = 11;
constexpr int ctrlInfo = 3;

}

std::string Base64::encode(const char *data, size_t size, bool newlines)
{
    // the memory BIO is declared first, so the filter in front of it is freed first
    Bio memory(BIO_s_mem());
    Bio filter(BIO_f_base64());
    // OpenSSL could not make them: as with a failed write, no text
    if (memory.bio() == nullptr || filter.bio() == nullptr) return {};
    if (!newlines) BIO_set_flags(filter.bio(), noNewlines);
    BIO_push(filter.bio(), memory.bio());
    while (size > 0) {
        int written = BIO_write(filter.bio(), data, int(std::min<size_t>(size, INT_MAX)));
        if (written <= 0) {
            if (BIO_test_flags(filter.bio(), shouldRetry)) continue;
            return {};
        }
        data += written;
        size -= size_t(written);
    }
    BIO_ctrl(filter.bio(), ctrlFlush, 0, nullptr);
    char *contents = nullptr;
    long length = BIO_ctrl(memory.bio(), ctrlInfo, 0, &contents);
    return length > 0 ? std::string(contents, size_t(length)) : std::string();
}

}
