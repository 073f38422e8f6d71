# cmake -DROOTS_DIR=<folder of .crt> -DOUT=<file.cpp> -P GenerateRootCerts.cmake
# Writes the concatenated PEM certificates as a byte array (no string literal:
# some compilers cap their length), with where they came from.
file(GLOB files "${ROOTS_DIR}/*.crt")
list(SORT files)
list(LENGTH files count)

set(hex "")
foreach(f IN LISTS files)
  file(READ "${f}" h HEX)
  string(APPEND hex "${h}")
  # Each certificate ends with a line feed, so that they never run together.
  if(NOT h MATCHES "0a$")
    string(APPEND hex "0a")
  endif()
endforeach()
string(LENGTH "${hex}" hex_len)
math(EXPR byte_count "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# One output line per PEM line.
string(REPLACE "0x0a," "0x0a,\n" bytes "${bytes}")

set(version "unknown")
find_program(DPKG_QUERY dpkg-query)
if(DPKG_QUERY)
  execute_process(COMMAND "${DPKG_QUERY}" -W "-f=\${Version}" ca-certificates
                  OUTPUT_VARIABLE v RESULT_VARIABLE rc ERROR_QUIET)
  if(rc EQUAL 0 AND NOT v STREQUAL "")
    set(version "${v}")
  endif()
endif()

file(WRITE "${OUT}.tmp" "// Generated at build time from ${ROOTS_DIR}: do not edit.
#include \"platform/root_certs.h\"

namespace tavren::platform {
namespace {
const unsigned char kPem[] = {
${bytes}};
}  // namespace

std::string_view mozilla_root_pem() {
  return {reinterpret_cast<const char*>(kPem), ${byte_count}};
}
std::size_t mozilla_root_count() { return ${count}; }
std::string_view mozilla_roots_origin() {
  return \"Debian ca-certificates ${version}, ${count} Mozilla roots\";
}

}  // namespace tavren::platform
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
