#pragma once

namespace Zorvane::Network {

/** a descriptor and its file status flags */
class SocketFlags
{
protected:
    /** -1 once a change failed: the flags are then unknown */
    int _fd;
    int _flags;

public:
    /** reads the flags; std::runtime_error with the system's text when that fails */
    explicit SocketFlags(int fd);
    virtual ~SocketFlags() = default;

    int fd() const { return _fd; }
    int flags() const { return _flags; }

    /** sets the flags; false (and the descriptor marked invalid) when that fails */
    bool set(int flags);
};

/** flags changed for a while: the ones the descriptor had are put back at destruction */
class TempSocketFlags : public SocketFlags
{
private:
    int _original;

public:
    explicit TempSocketFlags(int fd) : SocketFlags(fd), _original(_flags) {}
    TempSocketFlags(const TempSocketFlags &) = delete;
    TempSocketFlags &operator=(const TempSocketFlags &) = delete;
    ~TempSocketFlags() override;
};

}
