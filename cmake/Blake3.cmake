# Builds the BLAKE3 reference C library as a static target from the sources that
# Debian's librust-blake3-dev installs into its cargo registry. Nothing is copied
# into our tree; the folder is found at configure time.
set(TAVREN_BLAKE3_DIR "" CACHE PATH "Folder holding blake3.c and friends (found automatically when empty)")

if(NOT TAVREN_BLAKE3_DIR)
  file(GLOB _blake3_candidates LIST_DIRECTORIES true "/usr/share/cargo/registry/blake3-*/c")
  list(SORT _blake3_candidates COMPARE NATURAL ORDER DESCENDING)
  foreach(_dir IN LISTS _blake3_candidates)
    if(EXISTS "${_dir}/blake3.c" AND EXISTS "${_dir}/blake3_dispatch.c")
      set(TAVREN_BLAKE3_DIR "${_dir}" CACHE PATH "" FORCE)
      break()
    endif()
  endforeach()
endif()

if(NOT TAVREN_BLAKE3_DIR OR NOT EXISTS "${TAVREN_BLAKE3_DIR}/blake3.c")
  message(FATAL_ERROR
    "BLAKE3 C sources not found. Install Debian's librust-blake3-dev (scripts/setup does), "
    "or point TAVREN_BLAKE3_DIR at a folder holding blake3.c.")
endif()
message(STATUS "BLAKE3 sources: ${TAVREN_BLAKE3_DIR}")

set(_b3 "${TAVREN_BLAKE3_DIR}")
add_library(blake3 STATIC
  ${_b3}/blake3.c
  ${_b3}/blake3_dispatch.c
  ${_b3}/blake3_portable.c)
target_include_directories(blake3 SYSTEM PUBLIC ${_b3})

if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|amd64")
  if(WIN32)
    set(_asm_suffix "x86-64_windows_gnu.S")
  else()
    set(_asm_suffix "x86-64_unix.S")
  endif()
  target_sources(blake3 PRIVATE
    ${_b3}/blake3_sse2_${_asm_suffix}
    ${_b3}/blake3_sse41_${_asm_suffix}
    ${_b3}/blake3_avx2_${_asm_suffix}
    ${_b3}/blake3_avx512_${_asm_suffix})
  # The assembly carries no .note.GNU-stack; say so, or the linker asks for an executable stack.
  # (ELF only: PE has no such note.)
  if(NOT WIN32)
    set_source_files_properties(
      ${_b3}/blake3_sse2_${_asm_suffix} ${_b3}/blake3_sse41_${_asm_suffix}
      ${_b3}/blake3_avx2_${_asm_suffix} ${_b3}/blake3_avx512_${_asm_suffix}
      PROPERTIES COMPILE_OPTIONS "-Wa,--noexecstack")
  endif()
else()
  target_compile_definitions(blake3 PRIVATE BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2 BLAKE3_NO_AVX512)
endif()
set_target_properties(blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON C_STANDARD 99)
# Third-party code: no warnings of ours on it.
target_compile_options(blake3 PRIVATE -w)
