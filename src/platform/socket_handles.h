// The few raw socket operations that the HTTP layer performs for curl, kept per
// platform so that the transport itself stays free of system headers.
#pragma once

#include <optional>

namespace tavren::platform {

// The system's socket handle: a file descriptor on POSIX.
using NativeSocket = int;

// A new stream socket that child processes do not inherit.
std::optional<NativeSocket> open_stream_socket(int family, int type, int protocol);

// A second handle on the same socket, also not inherited.
std::optional<NativeSocket> duplicate_socket(NativeSocket socket);

// Closes a handle; 0 on success.
int close_socket(NativeSocket socket);

}  // namespace tavren::platform
