#pragma once
#include <cstddef>
#include <string>

// GMime parses the message and gives every field and every address (group
// members included) of its address fields; returns a checksum of what it read
void gmime_start();
size_t gmime_read(const std::string &block);
size_t gmime_addresses(const std::string &block);
