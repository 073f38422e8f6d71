#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <type_traits>

#include "platform/socket_handles.h"

namespace tavren::platform {

static_assert(std::is_same_v<NativeSocket, SOCKET>, "NativeSocket must be the system's SOCKET");

// Winsock itself is started by curl_global_init before any of these run.

std::optional<NativeSocket> open_stream_socket(int family, int type, int protocol) {
  // Overlapped, so that the run time's completion port can wait on it.
  SOCKET s = ::WSASocketW(family, type, protocol, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return std::nullopt;
  return s;
}

std::optional<NativeSocket> duplicate_socket(NativeSocket socket) {
  // The resolver's wake-up pair that curl makes on its own is a loopback TCP pair
  // here; a duplicate of our own process's socket goes through its protocol info.
  WSAPROTOCOL_INFOW info{};
  if (::WSADuplicateSocketW(socket, ::GetCurrentProcessId(), &info) != 0) return std::nullopt;
  SOCKET s = ::WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return std::nullopt;
  return s;
}

std::optional<int> socket_family(NativeSocket socket) {
  // Unlike getsockname, this also answers for a socket that is not bound yet.
  WSAPROTOCOL_INFOW info{};
  int length = sizeof(info);
  if (::getsockopt(socket, SOL_SOCKET, SO_PROTOCOL_INFOW, reinterpret_cast<char*>(&info), &length) != 0)
    return std::nullopt;
  return info.iAddressFamily;
}

int close_socket(NativeSocket socket) { return ::closesocket(socket); }

}  // namespace tavren::platform
