#pragma once

namespace plat::net {

// Owns one socket descriptor; -1 means "no socket".
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() { Close(); }

    Socket(Socket&& other) noexcept : fd_(other.Release()) {}
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int Fd() const { return fd_; }
    bool IsOpen() const { return fd_ >= 0; }
    explicit operator bool() const { return IsOpen(); }

    int Release();
    void Close();

private:
    int fd_ = -1;
};

// Wakes every thread blocked in accept, recv or send on fd; close() alone does not on Linux.
void ShutdownBoth(int fd);

}  // namespace plat::net
