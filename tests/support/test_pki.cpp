/*
 * Builds a throwaway PKI with the openssl command in a fresh temporary directory: an EC P-256 root
 * first, then two leaves signed by it, each read back into PEM strings. The result lives in a
 * function-local static whose holder deletes the directory at process exit.
 */
#include "support/test_pki.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "support/process_runner.h"

namespace tavren::test {

namespace {

namespace fs = std::filesystem;

const std::string kOpenssl = "/usr/bin/openssl";

void openssl(const std::vector<std::string>& args) {
  // Each run gets 60 seconds; a timeout, a signal or a non-zero exit throws with the subcommand
  // and openssl's standard error.
  auto result = run_process(kOpenssl, {.args = args}, std::chrono::seconds(60));
  if (!result.exited || result.exit_status != 0) {
    throw std::runtime_error("openssl " + args.front() + " failed: " + result.err);
  }
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& path, const std::string& text) {
  // The temporary stream is flushed and closed at the end of this statement, before openssl reads
  // the file.
  std::ofstream(path, std::ios::binary) << text;
}

// A server certificate signed by the root, for the given subjectAltName.
TlsIdentity make_leaf(const fs::path& dir, const std::string& name, const std::string& alt_name,
                      const std::string& serial) {
  auto key = dir / (name + ".key");
  auto csr = dir / (name + ".csr");
  auto crt = dir / (name + ".crt");
  auto ext = dir / (name + ".ext");
  // Marks the leaf as a non-CA server certificate whose key only signs, with the given names as
  // subjectAltName.
  write_file(ext, "subjectAltName=" + alt_name +
                      "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
                      "keyUsage=critical,digitalSignature\n");
  openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
           key.string(), "-out", csr.string(), "-subj", "/CN=" + name});
  // Signs with root.pem and root.key, so the root must exist first; distinct serials keep the two
  // leaves from sharing issuer and serial.
  openssl({"x509", "-req", "-in", csr.string(), "-CA", (dir / "root.pem").string(), "-CAkey",
           (dir / "root.key").string(), "-set_serial", serial, "-days", "2", "-out", crt.string(),
           "-extfile", ext.string()});
  return TlsIdentity{read_file(crt), read_file(key)};
}

struct PkiHolder {
  TestPki pki;
  ~PkiHolder() {
    std::error_code ec;
    // Removal errors are ignored so destruction never throws.
    if (!pki.directory.empty()) fs::remove_all(pki.directory, ec);
  }
};

std::unique_ptr<PkiHolder> make_pki() {
  // The holder exists before mkdtemp, so if an openssl step throws, the half-made directory is
  // still removed.
  auto holder = std::make_unique<PkiHolder>();
  std::string pattern = (fs::temp_directory_path() / "tavren-pki-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in the buffer itself, which is why the pattern is passed
  // as writable data.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  fs::path dir(pattern);
  holder->pki.directory = dir.string();
  openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
           "-keyout", (dir / "root.key").string(), "-out", (dir / "root.pem").string(), "-subj",
           "/CN=Tavren Test Root", "-days", "2", "-addext", "basicConstraints=critical,CA:TRUE",
           "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  holder->pki.root_pem = read_file(dir / "root.pem");
  holder->pki.loopback = make_leaf(dir, "loopback", "IP:127.0.0.1,DNS:localhost", "1001");
  holder->pki.wrong_name = make_leaf(dir, "wrong-name.invalid", "DNS:wrong-name.invalid", "1002");
  holder->pki.loopback_cert_path = (dir / "loopback.crt").string();
  holder->pki.loopback_key_path = (dir / "loopback.key").string();
  return holder;
}

}  // namespace

const TestPki& test_pki() {
  // Made on the first call only; if make_pki throws, the static stays uninitialized and the next
  // call tries again.
  static const std::unique_ptr<PkiHolder> holder = make_pki();
  return holder->pki;
}

}  // namespace tavren::test
