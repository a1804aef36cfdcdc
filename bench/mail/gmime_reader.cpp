/*
 * Parses a header block with GMime and sums the byte lengths of every field's name and raw value,
 * and of every name and mailbox address in the six address lists, walking into groups. Call
 * gmime_start before the readers. gmime_read returns that sum, and gmime_addresses returns the
 * number of mailboxes counted.
 */
#include "gmime_reader.h"

#include <cstring>

#include <gmime/gmime.h>

namespace {

// These are the address lists read, in this order, and each is walked by readList.
const GMimeAddressType addressTypes[] = {GMIME_ADDRESS_TYPE_SENDER,   GMIME_ADDRESS_TYPE_FROM,
                                         GMIME_ADDRESS_TYPE_REPLY_TO, GMIME_ADDRESS_TYPE_TO,
                                         GMIME_ADDRESS_TYPE_CC,       GMIME_ADDRESS_TYPE_BCC};

size_t readList(InternetAddressList *list, size_t *count)
{
    size_t sum = 0;
    int length = internet_address_list_length(list);
    for (int i = 0; i < length; ++i) {
        InternetAddress *address = internet_address_list_get_address(list, i);
        const char *name = internet_address_get_name(address);
        if (name) sum += std::strlen(name);
        if (INTERNET_ADDRESS_IS_GROUP(address)) {
            // The group's name was already added; its members are walked recursively. Only
            // mailboxes raise count, so a group of two adds 2, not 3.
            sum += readList(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), count);
        } else {
            sum += std::strlen(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)));
            ++*count;
        }
    }
    return sum;
}

GMimeMessage *parse(const std::string &block)
{
    GMimeStream *stream = g_mime_stream_mem_new_with_buffer(block.data(), block.size());
    GMimeParser *parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage *message = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    g_object_unref(stream);
    return message;
}

size_t read(const std::string &block, size_t *count)
{
    GMimeMessage *message = parse(block);
    // If GMime builds no message, the result is 0 and count stays unchanged.
    if (!message) return 0;
    size_t sum = 0;
    GMimeHeaderList *headers = g_mime_object_get_header_list(GMIME_OBJECT(message));
    int fields = g_mime_header_list_get_count(headers);
    for (int i = 0; i < fields; ++i) {
        GMimeHeader *header = g_mime_header_list_get_header_at(headers, i);
        sum += std::strlen(g_mime_header_get_name(header)) + std::strlen(g_mime_header_get_raw_value(header));
    }
    for (GMimeAddressType type : addressTypes) sum += readList(g_mime_message_get_addresses(message, type), count);
    g_object_unref(message);
    return sum;
}

}

void gmime_start() { g_mime_init(); }

size_t gmime_read(const std::string &block)
{
    size_t count = 0;
    return read(block, &count);
}

size_t gmime_addresses(const std::string &block)
{
    size_t count = 0;
    // The checksum is dropped; only the mailbox count is kept.
    read(block, &count);
    return count;
}
