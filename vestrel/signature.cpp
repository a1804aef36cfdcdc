/*
 * Builds the signing string and the header list one header at a time, then signs the string with
 * the key's private key to make the header value.
 */
#include "vestrel/signature.h"

#include "openssl/base64.h"
#include "openssl/exception.h"
#include "openssl/signature.h"

void Signature::append(std::string name, std::string_view value)
{
    // Separators go before every name but the first, so neither string ends with a space or an LF.
    if (!_headers.empty()) _headers += ' ';
    // byte by byte in the C locale: header names are ASCII
    for (char &c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!_text.empty()) _text += '\n';
    _text.append(name).append(": ").append(value);
    _headers += name;
}

std::string Signature::value() const
{
    // The strings can be built without a private key; only signing needs one.
    if (!_key.present()) throw Zorvane::OpenSSL::Exception("no private key to sign with");
    Zorvane::OpenSSL::Signature signature(_key.key(), _text.data(), _text.size(), "sha256");
    return "keyId=\"" + _key.id() + "\",algorithm=\"rsa-sha256\",headers=\"" + _headers + "\",signature=\"" +
           Zorvane::OpenSSL::Base64::encode(signature.data(), signature.size(), false) + "\"";
}
