#pragma once
#include "mime/fields/content_transfer_encoding.h"

namespace Zorvane::Mime {

class Header;

/**
 *  The transfer encoding that a header names in its first
 *  Content-Transfer-Encoding field: 7bit when it names none or one unknown.
 */
class TransferEncoding : public ContentTransferEncoding
{
public:
    explicit TransferEncoding(const Header &header) : ContentTransferEncoding(extract(header)) {}
    // the header must not be null
    explicit TransferEncoding(const Header *header) : TransferEncoding(*header) {}
    ~TransferEncoding() override = default;
    // the number ContentTransferEncoding::parse gives
    static int extract(const Header &header);
};

}
