/*
 * Reads a PEM object through a memory BIO in at most two attempts: first the text as given, then
 * the text rebuilt as a block of the label. The password callback refuses and sets a flag, so an
 * encrypted key stops the read with its own message and is not tried again.
 */
#include "openssl/pem_reader.h"

#include <cctype>

#include "openssl/bio.h"
#include "openssl/exception.h"
#include "openssl/functions.h"

namespace Zorvane::OpenSSL {

namespace {

constexpr size_t pemLine = 64;

/** the password callback: records that a password was asked for and refuses */
int refuse(char *, int, int, void *asked)
{
    *static_cast<bool *>(asked) = true;
    // A negative result tells OpenSSL that no password is available, so the read fails.
    return -1;
}

void *attempt(const char *text, size_t size, const PemReader::Read &read, bool &asked)
{
    // The BIO reads the caller's buffer in place; the cast only meets OpenSSL's non-const
    // parameter.
    Bio bio(BIO_new_mem_buf(const_cast<char *>(text), int(size)));
    return read(bio.bio(), refuse, &asked);
}

[[noreturn]] void encrypted()
{
    ERR_clear_error();
    throw Exception("encrypted key: no password available");
}

}

std::string PemReader::rebuild(const char *text, size_t size, const char *label)
{
    std::string result = begin(label) + "\n";
    size_t column = 0;
    for (size_t i = 0; i < size; ++i) {
        if (isspace(static_cast<unsigned char>(text[i]))) continue;
        result += text[i];
        // For example, 130 body characters give lines of 64, 64 and 2, and the last line is closed
        // after the loop.
        if (++column == pemLine) result += '\n', column = 0;
    }
    if (column > 0) result += '\n';
    return result + end(label) + "\n";
}

void *PemReader::read(const char *text, size_t size, const char *label, const Read &read)
{
    bool asked = false;
    if (void *object = attempt(text, size, read, asked)) return object;
    if (asked) encrypted();
    // the first failure only tells that the text was no complete block
    ERR_get_error();
    std::string pem = rebuild(text, size, label);
    if (void *object = attempt(pem.data(), pem.size(), read, asked)) return object;
    if (asked) encrypted();
    throw Exception(ERR_get_error());
}

}
