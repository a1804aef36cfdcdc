// Decodes arbitrary bytes as base64 with Base64Decode, which reads the text
// as OpenSSL's base64 BIO did without making one, and with the BIO-built
// filter it replaced: every block passed on, every count and every flush must
// be the same. The first byte cuts the rest into calls of up to that many
// bytes (0: one call), so that texts held between calls are compared too.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "filter/base64_decode.h"
#include "support/fixtures/bio_base64_decode.h"

using namespace Zorvane;

namespace {

// the blocks a sink was given, one after the other, and the flushes
class Blocks : public Filter::Result
{
public:
    std::vector<std::string> blocks;
    size_t flushes = 0;

    using Result::append;
    size_t append(const char *data, size_t size, bool) override
    {
        blocks.emplace_back(data, size);
        return size;
    }
    size_t flush() override
    {
        ++flushes;
        return 0;
    }
};

template <typename Decode> std::vector<size_t> decode(Decode &decoder, const std::vector<std::string> &calls)
{
    std::vector<size_t> counts;
    for (const std::string &call : calls) counts.push_back(decoder.process(call.data(), call.size(), false));
    return counts;
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    const size_t cut = data[0] == 0 ? size : data[0];
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    std::vector<std::string> calls;
    for (size_t offset = 0; offset < text.size(); offset += cut) calls.push_back(text.substr(offset, cut));
    Blocks expected, decoded;
    std::vector<size_t> expectedCounts, decodedCounts;
    {
        Support::BioBase64Decode reference(&expected);
        expectedCounts = decode(reference, calls);
    }
    {
        Filter::Base64Decode decoder(&decoded, false);
        decodedCounts = decode(decoder, calls);
    }
    if (decoded.blocks != expected.blocks || decodedCounts != expectedCounts || decoded.flushes != expected.flushes)
        std::abort();
    return 0;
}
