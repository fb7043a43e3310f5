#pragma once
// One open file descriptor, owned: it is closed when its owner goes.

#include <unistd.h>
#include <utility>

namespace varnel {

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            drop();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { drop(); }

    // The descriptor; negative when there is none (a failed open).
    int get() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }
    // Closes it now, for a caller that must know whether the close succeeded (a written file): close's
    // result, and errno when it failed.
    [[nodiscard]] int close() { return ::close(std::exchange(fd_, -1)); }

private:
    void drop() {
        if (fd_ >= 0) {
            ::close(std::exchange(fd_, -1));
        }
    }

    int fd_ = -1;
};

} // namespace varnel
