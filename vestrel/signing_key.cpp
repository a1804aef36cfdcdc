/*
 * Checks the key id and, unless both the id and the file are empty, reads the file and parses its
 * text into the private key.
 */
#include "vestrel/signing_key.h"

#include <stdexcept>

#include "toolbox/file_contents.h"

SigningKey::SigningKey(std::string id, const std::string &keyFile) : _id(std::move(id))
{
    if (_id.find_first_of("\"\\\r\n") != std::string::npos) throw std::runtime_error("Invalid key id");
    if (_id.empty() && keyFile.empty()) return;
    Zorvane::Toolbox::FileContents contents(keyFile.c_str());
    const std::string &text = contents.content();
    _key.emplace(text.data(), text.size());
}
