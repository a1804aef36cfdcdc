#pragma once
#include <cstddef>

namespace Zorvane::Httpd {

class Features;

/** where a file transfer stands after a call: the step by which its connection goes on with the response */
enum class TransferStep {
    done,        // the whole response is written or queued: finalize
    waiting,     // wait() is pending: resume() on the socket's onWritable
    describing,  // nothing written: the transfer tells its connection the next step when the wait ends
    missing,     // nothing written: answer 404
    unavailable, // nothing written: no worker for the description, or the wait limit passed: answer 503
    failed       // written in part (the file shrank, or the socket broke): close
};

/**
 *  The connection a FileTransfer answers on, as the transfer sees it: a
 *  response head, the writes of its content, a wait for the client to take
 *  more, and the end of a wait for a description. The connection owns the
 *  transfer and outlives it; every call runs on the connection's loop.
 *  Only onTransfer may destroy the transfer (and the connection).
 */
class TransferConnection
{
public:
    /** one line of a response head */
    struct Field
    {
        const char *name;
        size_t namesize;
        const char *value;
        size_t valuesize;
    };

    /**
     *  Buffers the response head for the request's features: the status
     *  line with the server's own lines, the fields, and the empty line
     *  that ends the head. Returns the bytes taken.
     */
    virtual size_t head(const Features &features, int code, const Field *fields, size_t count) = 0;

    /**
     *  Writes the buffered head and the bytes after it together (size 0:
     *  the head alone); what the socket does not take at once is queued.
     *  Returns the bytes of data taken, 0 when the socket broke.
     */
    virtual size_t content(const char *data, size_t size) = 0;

    /**
     *  Writes content after a head that left already, straight to the
     *  socket, queueing what it does not take: the transfer itself keeps
     *  this to one piece. Returns the bytes taken, 0 when the socket broke.
     */
    virtual size_t send(const char *data, size_t size) = 0;

    /** content went to the socket's descriptor beside it (sendfile): the client is judged by what it takes of it too */
    virtual void handed(size_t bytes) = 0;

    /** the bytes queued and not yet taken by the kernel: content sent beside the socket may not overtake them */
    virtual size_t queued() const = 0;

    /** the socket's descriptor when its bytes reach the kernel as they are (sendfile may write to it); -1 through TLS
     */
    virtual int plain() const = 0;

    /** asks for one resume() once everything queued is taken; false when the socket cannot wait */
    virtual bool wait() = 0;

    /** a wait for a description ended with the step (any but describing); may destroy the transfer and the connection
     */
    virtual void onTransfer(TransferStep step) = 0;

protected:
    ~TransferConnection() = default;
};

}
