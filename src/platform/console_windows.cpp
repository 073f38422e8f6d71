#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

#include "platform/console.h"
#include "platform/utf16_windows.h"

namespace tavren::platform {
namespace {

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

// Writes all of `text` to the standard handle `which`. A console gets UTF-16
// through WriteConsoleW, so that text shows the same whatever its code page;
// pipes and files get the bytes as they are, with no line-end translation. Nothing
// is held back in this process: when this returns, the text has left.
//
// Returns 0 on success, or the system's error code of the failure. Only failure
// matters to callers: a reader that went away shows up as a broken pipe on
// Windows and as another code under Wine.
DWORD write_all(DWORD which, std::string_view text) {
  HANDLE handle = ::GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
  if (is_console(handle)) {
    const std::wstring wide = to_utf16(text);
    const wchar_t* p = wide.data();
    std::size_t left = wide.size();
    while (left > 0) {
      DWORD written = 0;
      const DWORD chunk = left > 16384 ? 16384 : static_cast<DWORD>(left);
      if (!::WriteConsoleW(handle, p, chunk, &written, nullptr)) return ::GetLastError();
      if (written == 0) return ERROR_WRITE_FAULT;
      p += written;
      left -= written;
    }
    return 0;
  }
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    DWORD written = 0;
    const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    if (!::WriteFile(handle, p, chunk, &written, nullptr)) {
      const DWORD err = ::GetLastError();
      return err != 0 ? err : ERROR_WRITE_FAULT;
    }
    if (written == 0) return ERROR_WRITE_FAULT;
    p += written;
    left -= written;
  }
  return 0;
}

std::string system_message(DWORD err) {
  char* buffer = nullptr;
  const DWORD n = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      err, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  std::string text = n > 0 && buffer ? std::string(buffer, n) : std::string();
  if (buffer) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  if (text.empty()) text = "system error " + std::to_string(err);
  return text;
}

// Ends the process now: no atexit handlers, no static destructors, no DLL
// detach notifications, while the search threads may still run.
[[noreturn]] void terminate_now(int status) {
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
  ::ExitProcess(static_cast<UINT>(status));  // not reached
}

[[noreturn]] void write_failed(const char* stream, DWORD err) {
  std::string line = "fatal: failed printing to ";
  line += stream;
  line += ": ";
  line += system_message(err);
  line += '\n';
  (void)write_all(STD_ERROR_HANDLE, line);
  terminate_now(kFatalExitStatus);
}

// One line from the console as UTF-16, up to and including its line feed. The
// console hands out whole lines in line-input mode, so nothing read here belongs
// to the next line.
std::optional<std::string> read_console_line(HANDLE handle) {
  std::wstring line;
  wchar_t buffer[512];
  for (;;) {
    DWORD read = 0;
    if (!::ReadConsoleW(handle, buffer, static_cast<DWORD>(std::size(buffer)), &read, nullptr)) {
      if (line.empty()) return std::nullopt;
      break;
    }
    if (read == 0) {
      if (line.empty()) return std::nullopt;
      break;
    }
    line.append(buffer, read);
    if (line.back() == L'\n') {
      // The console ends a line with CR LF; both belong to it, not to the answer.
      line.pop_back();
      if (!line.empty() && line.back() == L'\r') line.pop_back();
      break;
    }
  }
  // Ctrl+Z at the start of a line is the console's end of input.
  if (!line.empty() && line.front() == L'\x1a') return std::nullopt;
  return to_utf8(line);
}

// One line from a pipe or file, a byte at a time so that nothing after the line
// feed is taken from the stream.
std::optional<std::string> read_byte_line(HANDLE handle) {
  std::string line;
  for (;;) {
    char c = 0;
    DWORD read = 0;
    // A pipe whose writer has gone reports an error here; that is end of input.
    if (!::ReadFile(handle, &c, 1, &read, nullptr) || read == 0) {
      if (line.empty()) return std::nullopt;
      return line;
    }
    if (c == '\n') return line;
    line.push_back(c);
  }
}

}  // namespace

void prepare_console() {
  // No CRLF translation anywhere: a line ends with a single line feed, also for
  // anything that goes through the C library's streams.
  (void)::_setmode(::_fileno(stdin), _O_BINARY);
  (void)::_setmode(::_fileno(stdout), _O_BINARY);
  (void)::_setmode(::_fileno(stderr), _O_BINARY);
}

void write_out(std::string_view text) {
  if (DWORD err = write_all(STD_OUTPUT_HANDLE, text)) write_failed("stdout", err);
}

void write_err(std::string_view text) {
  if (DWORD err = write_all(STD_ERROR_HANDLE, text)) write_failed("stderr", err);
}

void write_err_ignoring_failure(std::string_view text) { (void)write_all(STD_ERROR_HANDLE, text); }

bool flush_out() {
  // Our own writes are never buffered; this pushes out anything that went through
  // the C library's stdout instead.
  return std::fflush(stdout) == 0;
}

std::optional<std::string> read_line() {
  HANDLE handle = ::GetStdHandle(STD_INPUT_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return std::nullopt;
  if (is_console(handle)) return read_console_line(handle);
  return read_byte_line(handle);
}

[[noreturn]] void fatal(std::string_view message) {
  std::string line(message);
  line += '\n';
  (void)write_all(STD_ERROR_HANDLE, line);
  terminate_now(kFatalExitStatus);
}

[[noreturn]] void exit_process(int status) { terminate_now(status); }

std::uint64_t logical_processor_count() {
  // The basic system information: the processors of the current processor group,
  // whatever the process's affinity mask.
  SYSTEM_INFO info{};
  ::GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

}  // namespace tavren::platform
