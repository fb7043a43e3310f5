#pragma once
// A file descriptor closed when its holder goes.

#include <unistd.h>

namespace varnel_desktop::upkeep::install {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }

private:
    int fd_;
};

} // namespace varnel_desktop::upkeep::install
