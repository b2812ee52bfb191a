// An owned file descriptor, closed when dropped. The one descriptor wrapper of the
// host: every layer that opens a descriptor holds it in one of these.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace sunhollow {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now and answers the errno of a failed close, 0 otherwise; for writers,
  // whose data may only fail to arrive at the close. An interrupted close has
  // still closed the descriptor on Linux.
  int close() {
    const int fd = release();
    if (fd < 0) return 0;
    return ::close(fd) != 0 && errno != EINTR ? errno : 0;
  }

 private:
  int fd_ = -1;
};

}  // namespace sunhollow
