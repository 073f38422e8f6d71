// The few raw socket operations that the HTTP layer performs for curl, kept per
// platform so that the transport itself stays free of system headers.
#pragma once

#include <cstdint>
#include <optional>

namespace tavren::platform {

// The system's socket handle: a file descriptor on POSIX, a SOCKET on Windows
// (the same type as curl_socket_t there).
#ifdef _WIN32
using NativeSocket = std::uintptr_t;
#else
using NativeSocket = int;
#endif

// A new stream socket that child processes do not inherit (and, on Windows, one
// that overlapped I/O can wait on).
std::optional<NativeSocket> open_stream_socket(int family, int type, int protocol);

// A second handle on the same socket, also not inherited.
std::optional<NativeSocket> duplicate_socket(NativeSocket socket);

// The address family the socket was made with (AF_INET, AF_INET6, AF_UNIX),
// read from the socket itself; none when the system does not say.
std::optional<int> socket_family(NativeSocket socket);

// Closes a handle; 0 on success.
int close_socket(NativeSocket socket);

}  // namespace tavren::platform
