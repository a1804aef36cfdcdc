#pragma once
#include <string>
#include <vector>

// realistic header blocks of about forty fields: folded Received and
// signature fields, encoded words, address lists with names and groups;
// each ends with its empty line and a one-line body
std::vector<std::string> make_corpus(size_t blocks);

// the number of fields of a block
size_t count_fields(const std::string &block);
