// The built-in roots are the whole Mozilla set of the installed ca-certificates
// package, and the build says which version it took.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/root_certs.h"
#include "support/process_runner.h"

namespace tavren::test {
namespace {

std::size_t count_of(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (auto pos = text.find(needle); pos != std::string_view::npos; pos = text.find(needle, pos + 1)) ++n;
  return n;
}

TEST(RootCerts, EveryMozillaRootOfThePackageIsBuiltIn) {
  const std::filesystem::path folder = "/usr/share/ca-certificates/mozilla";
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".crt") ++files;
  const auto pem = platform::mozilla_root_pem();
  EXPECT_GT(files, 100u);
  EXPECT_EQ(platform::mozilla_root_count(), files);
  EXPECT_EQ(count_of(pem, "-----BEGIN CERTIFICATE-----"), files);
  EXPECT_EQ(count_of(pem, "-----END CERTIFICATE-----"), files);
  EXPECT_EQ(count_of(pem, "-----END CERTIFICATE----------BEGIN"), 0u);
  EXPECT_EQ(pem.find('\0'), std::string_view::npos);
}

TEST(RootCerts, OriginNamesThePackageVersion) {
  auto version = run_process("/usr/bin/dpkg-query", {.args = {"-W", "-f=${Version}", "ca-certificates"}});
  ASSERT_EQ(version.exit_status, 0) << version.err;
  EXPECT_EQ(platform::mozilla_roots_origin(),
            "Debian ca-certificates " + version.out + ", " + std::to_string(platform::mozilla_root_count()) +
                " Mozilla roots");
}

}  // namespace
}  // namespace tavren::test
