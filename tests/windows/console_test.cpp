// The Windows console: standard streams without line-end translation, whole
// writes to whatever handle is standard output, line reads from a pipe, and the
// processor count that ignores the affinity mask. (Reading a real console is
// tested from the host side: tests/wine types into a pseudo-terminal console.)
#include <gtest/gtest.h>

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/console.h"

namespace tavren::test {
namespace {

// An anonymous pipe put in place of one standard handle for the life of the object.
class RedirectedStdHandle {
 public:
  explicit RedirectedStdHandle(DWORD which) : which_(which), saved_(::GetStdHandle(which)) {
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, FALSE};
    EXPECT_TRUE(::CreatePipe(&read_, &write_, &sa, 1 << 16));
    ::SetStdHandle(which_, which_ == STD_INPUT_HANDLE ? read_ : write_);
  }
  ~RedirectedStdHandle() {
    ::SetStdHandle(which_, saved_);
    close_read();
    close_write();
  }
  void close_read() {
    if (read_) ::CloseHandle(read_);
    read_ = nullptr;
  }
  void close_write() {
    if (write_) ::CloseHandle(write_);
    write_ = nullptr;
  }
  void write(const std::string& text) {
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(write_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
    ASSERT_EQ(written, text.size());
  }
  // Everything written so far (the writer side stays open).
  std::string available() {
    std::string out;
    DWORD ready = 0;
    while (::PeekNamedPipe(read_, nullptr, 0, nullptr, &ready, nullptr) && ready > 0) {
      std::string chunk(ready, '\0');
      DWORD read = 0;
      if (!::ReadFile(read_, chunk.data(), ready, &read, nullptr)) break;
      out.append(chunk, 0, read);
    }
    return out;
  }

 private:
  DWORD which_;
  HANDLE saved_;
  HANDLE read_ = nullptr;
  HANDLE write_ = nullptr;
};

TEST(WindowsConsole, StandardStreamsAreBinary) {
  platform::prepare_console();
  // _setmode answers with the mode it replaces: binary already.
  for (FILE* stream : {stdin, stdout, stderr}) {
    const int fd = ::_fileno(stream);
    EXPECT_EQ(::_setmode(fd, _O_BINARY), _O_BINARY) << "descriptor " << fd;
  }
}

TEST(WindowsConsole, WritesReachTheHandleByteForByte) {
  RedirectedStdHandle out(STD_OUTPUT_HANDLE);
  RedirectedStdHandle err(STD_ERROR_HANDLE);
  const std::string lines = "line one\nline two\n\nGr\xc3\xbc\xc3\x9f" "e\n";
  platform::write_out(lines);
  platform::write_out("Enter Node URL (press Enter for default): ");
  EXPECT_TRUE(platform::flush_out());
  platform::write_err("err\n");
  platform::write_err_ignoring_failure("Error: x\n");
  // No CR before any LF, nothing held back: the prompt is there without a flush.
  EXPECT_EQ(out.available(), lines + "Enter Node URL (press Enter for default): ");
  EXPECT_EQ(err.available(), "err\nError: x\n");
}

TEST(WindowsConsole, FailedWriteIsFatalAndNamesTheStream) {
  // The child writes into a pipe whose reader has gone.
  EXPECT_EXIT(
      {
        RedirectedStdHandle out(STD_OUTPUT_HANDLE);
        out.close_read();
        platform::write_out("lost\n");
      },
      ::testing::ExitedWithCode(platform::kFatalExitStatus), "failed printing to stdout");
}

TEST(WindowsConsole, ReadsLinesFromAPipe) {
  RedirectedStdHandle in(STD_INPUT_HANDLE);
  in.write("first\r\nsecond\n\n  Gr\xc3\xbc\xc3\x9f" "e \nlast without end");
  in.close_write();
  const std::vector<std::optional<std::string>> expected = {
      "first\r", "second", "", "  Gr\xc3\xbc\xc3\x9f" "e ", "last without end", std::nullopt, std::nullopt};
  for (const auto& want : expected) EXPECT_EQ(platform::read_line(), want);
}

TEST(WindowsConsole, ReadLineTakesNothingPastTheLineFeed) {
  RedirectedStdHandle in(STD_INPUT_HANDLE);
  in.write("one\ntwo\n");
  EXPECT_EQ(platform::read_line(), "one");
  // The rest stays in the pipe for whoever reads next.
  DWORD left = 0;
  ASSERT_TRUE(::PeekNamedPipe(::GetStdHandle(STD_INPUT_HANDLE), nullptr, 0, nullptr, &left, nullptr));
  EXPECT_EQ(left, 4u);
}

TEST(WindowsConsole, ProcessorCountIgnoresTheAffinityMask) {
  const std::uint64_t count = platform::logical_processor_count();
  EXPECT_GE(count, 1u);
  DWORD_PTR process_mask = 0, system_mask = 0;
  ASSERT_TRUE(::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask));
  if (count < 2) GTEST_SKIP() << "one processor: nothing to narrow";
  // Narrowed to the lowest processor, the count stays that of the system.
  const DWORD_PTR lowest = system_mask & (~system_mask + 1);
  ASSERT_TRUE(::SetProcessAffinityMask(::GetCurrentProcess(), lowest));
  EXPECT_EQ(platform::logical_processor_count(), count);
  ::SetProcessAffinityMask(::GetCurrentProcess(), process_mask);
}

}  // namespace
}  // namespace tavren::test
