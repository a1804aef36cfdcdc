/*
 * Turns a header's Content-Transfer-Encoding value into ContentTransferEncoding's number, giving
 * 7bit whenever parse throws a std::exception.
 */
#include "mail/multipart/transfer_encoding.h"

#include "mail/header/header.h"

namespace Zorvane::Mime {

int TransferEncoding::extract(const Header &header)
{
    const Value &value = header.get("content-transfer-encoding");
    try {
        return ContentTransferEncoding::parse(value.data(), value.size());
    } catch (const std::exception &) {
        return sevenBit;
    }
}

}
