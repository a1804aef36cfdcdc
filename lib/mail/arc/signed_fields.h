#pragma once
#include <string>

namespace Zorvane::Mime {

class CanonicalizedHeader;
class Header;

// writes the fields an ARC-Message-Signature covers (From, the other
// originator, recipient, content and list fields, and DKIM-Signature),
// bottom-up, into the canonicalized header; false when no From was written
bool add_signed_fields(CanonicalizedHeader &canonical, const Header &header);

// base64 signature text with a space after the first 72 characters and after
// every 74 more, the fold points of the written b= tag
std::string partial_signature(const std::string &base64);

}
