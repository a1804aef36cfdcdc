#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "browse/connection/header.h"
#include "browse/connection/post_data.h"

namespace Zorvane::Browse {

class IpAddresses;
class Url;

/**
 *  A downloaded document: the whole response as text (head, empty line,
 *  body), the parsed head, the media type and a file name. Copies share
 *  one set of members; a default File holds none.
 */
class File
{
public:
    class Members
    {
    private:
        std::string _text;
        std::string _type;
        std::string _name;
        Header _head;

        /** where the body begins in the text */
        size_t _body = 0;

        /** the name and the type from the head, else the name from the URL */
        void describe(const Url &url);

    public:
        /**
         *  For a response whose body is still to come: the text is a clean
         *  copy of the head (status line, then each field as name, ":" and
         *  the rest of its line, with CRLF line ends, then the empty line).
         */
        Members(const Url &url, const Header &header);

        /** for a stored response; throws what Header throws for a malformed head */
        Members(const Url &url, const char *data, size_t size, bool secure);

        Members(const Members &) = delete;
        Members &operator=(const Members &) = delete;
        virtual ~Members() = default;

        /** the name becomes the "filename" parameter of a Content-Disposition value that parses */
        void disposition(const char *value);

        /** the type becomes the media type of a Content-Type value that parses, its "name" the name if none yet */
        void type(const char *value);

        /** the name becomes the last segment of the URL's path (without query) */
        void name(const Url &url);

        /** a piece of the body */
        void append(const char *data, size_t size) { _text.append(data, size); }
        void reserve(size_t size) { _text.reserve(size); }

        const std::string &text() const { return _text; }
        std::string_view body() const { return std::string_view(_text).substr(_body); }
        const std::string &type() const { return _type; }
        const std::string &name() const { return _name; }
        const Header &head() const { return _head; }
    };

protected:
    std::shared_ptr<Members> _members;

public:
    File() = default;
    explicit File(std::shared_ptr<Members> members) : _members(std::move(members)) {}

    /**
     *  Downloads the URL (GET, or POST with the data) on a private loop
     *  before returning, as a BlockingFile does, connecting only where the
     *  blacklist and the whitelist allow; throws the failure text.
     */
    File(const Url &url, const IpAddresses &blacklist, const IpAddresses &whitelist);
    File(const Url &url, PostData data, const IpAddresses &blacklist, const IpAddresses &whitelist);

    virtual ~File() = default;

    /** holds a document */
    bool valid() const { return _members != nullptr; }
    explicit operator bool() const { return valid(); }

    // of a valid file only
    const std::string &text() const { return _members->text(); }
    std::string_view body() const { return _members->body(); }
    const std::string &type() const { return _members->type(); }
    const std::string &name() const { return _members->name(); }
    const Header &head() const { return _members->head(); }
    Members &members() const { return *_members; }
};

/** the holder of a download's result, filled when the response arrives */
class Data : public File
{
public:
    using File::File;

    /** forgets the document */
    void reset() { _members.reset(); }
};

}
