// Certificates made at test time with the openssl command: a root of our own and
// server certificates it signed. Nothing here is trusted by the program unless a
// test hands the root to it.
#pragma once

#include <string>

#include "support/scripted_http_server.h"

namespace tavren::test {

struct TestPki {
  std::string root_pem;              // the test root (PEM)
  TlsIdentity loopback;              // a server certificate for IP 127.0.0.1 and the name localhost
  TlsIdentity wrong_name;            // a server certificate for wrong-name.invalid only
  std::string loopback_cert_path;    // the loopback identity as files, for outside servers
  std::string loopback_key_path;
  std::string directory;
};

// Made once per process (a few openssl runs); throws when openssl fails.
const TestPki& test_pki();

}  // namespace tavren::test
