/*
 * POSIX versions of the socket handle calls: each wraps one system call, turns a negative result
 * into none and marks every new descriptor close-on-exec.
 */
#include "platform/socket_handles.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tavren::platform {

std::optional<NativeSocket> open_stream_socket(int family, int type, int protocol) {
  // Setting SOCK_CLOEXEC in the same call leaves no moment in which a concurrent fork and exec
  // could inherit the descriptor.
  int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
  if (fd < 0) return std::nullopt;
  return fd;
}

std::optional<NativeSocket> duplicate_socket(NativeSocket socket) {
  int fd = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  return fd;
}

std::optional<int> socket_family(NativeSocket socket) {
  int family = 0;
  socklen_t length = sizeof(family);
  if (::getsockopt(socket, SOL_SOCKET, SO_DOMAIN, &family, &length) != 0) return std::nullopt;
  return family;
}

int close_socket(NativeSocket socket) { return ::close(socket); }

}  // namespace tavren::platform
