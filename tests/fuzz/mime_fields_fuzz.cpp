// Feeds arbitrary bytes to the MIME field parsers: parameter lists (strict
// and lenient), content types and content dispositions. Whatever parses must
// write itself without trouble, and what a field writes must parse again as
// the same type or token. The bytes also go through the header-value
// decoder and, decoded, through the folding encoder.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "filter/line_tracker.h"
#include "filter/mime_header_decode.h"
#include "filter/mime_header_encode.h"
#include "filter/string.h"
#include "mime/fields/content_disposition.h"
#include "mime/fields/content_id.h"
#include "mime/fields/content_type.h"
#include "mime/fields/params.h"

using namespace Zorvane;

namespace {

std::string tracked(const Mime::Encodable &value)
{
    std::string output;
    Filter::String sink(&output);
    Filter::LineTracker tracker(&sink);
    value.encode(Mime::Capabilities::standard(), &tracker, false);
    return output;
}

void params(const std::string &text, bool strict)
{
    Mime::Params params(text, strict);
    for (const Mime::Params::Item param : params) {
        if (param.name().empty()) std::abort();
        // a lookup by the name finds a parameter of that name
        const std::string name(param.name());
        if (!params.parameter(name.c_str()) || !params.contains(name.c_str())) std::abort();
    }
    (void)params.str(false);
    (void)params.str(true);
    (void)tracked(params);
}

void contentType(const std::string &text)
{
    try {
        Mime::ContentType type(text, true);
        (void)type.defaultName();
        for (const std::string &written : {type.str(false), tracked(type)}) {
            // the value written after "Content-Type: " may start with a fold
            Mime::ContentType again(written, true);
            if (!again.type().equals(type.type().str())) std::abort();
        }
    } catch (const std::runtime_error &) {}
}

void contentDisposition(const std::string &text)
{
    try {
        Mime::ContentDisposition disposition(text);
        for (const std::string &written : {disposition.str(false), tracked(disposition)}) {
            Mime::ContentDisposition again(written);
            if (again.setting().str() != disposition.setting().str()) std::abort();
        }
    } catch (const std::runtime_error &) {}
}

void contentId(const std::string &text)
{
    try {
        Mime::ContentID id(text.data(), text.size());
        for (char c : id.id()) {
            if (std::iscntrl(static_cast<unsigned char>(c))) std::abort();
        }
    } catch (const std::runtime_error &) {}
}

void headerValue(const std::string &text)
{
    std::string decoded;
    {
        Filter::String sink(&decoded);
        Filter::MimeHeaderDecode decode("utf-8", &sink);
        decode.process(text);
    }
    std::string encoded;
    {
        Filter::String sink(&encoded);
        Filter::MimeHeaderEncode encode(&sink, 9, 78, Filter::MimeHeaderEncoding::phrase);
        encode.process(decoded);
    }
    // the encoder writes 7-bit text only, and line ends only in folds
    for (size_t i = 0; i < encoded.size(); ++i) {
        auto c = static_cast<unsigned char>(encoded[i]);
        if (c >= 0x80) std::abort();
        if (c == '\r' && encoded.compare(i, 3, "\r\n ") != 0) std::abort();
        if (c == '\n' && (i == 0 || encoded[i - 1] != '\r')) std::abort();
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    params(text, true);
    params(text, false);
    contentType(text);
    contentDisposition(text);
    contentId(text);
    headerValue(text);
    return 0;
}
