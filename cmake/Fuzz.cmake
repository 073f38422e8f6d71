# libstdc++ 12 offers <expected> only when __cpp_concepts reads 202002; clang 16 to 18
# report 201907 although they already have what <expected> needs (conditionally
# trivial special member functions, P0848). Say so for those compilers; clang 14 lacks
# the feature and cannot build this code at all.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 16
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:-U__cpp_concepts>"
                      "$<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L>")
endif()

# TAVREN_FUZZ: the libFuzzer build (clang 16 or later; Debian 12's clang-16). Every C
# and C++ file, the library under test included, gets the fuzzer's coverage hooks and
# the address and undefined-behaviour sanitizers; the targets in tests/fuzz add the
# fuzzer's own main when they link.
if(NOT TAVREN_FUZZ)
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_C_COMPILER_ID STREQUAL "Clang"
   OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
  message(FATAL_ERROR "TAVREN_FUZZ needs clang 16 or later: configure with "
    "-DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 (scripts/fuzz does)")
endif()
message(STATUS "libFuzzer build: fuzzer-no-link,address,undefined")
add_compile_options(
  "$<$<COMPILE_LANGUAGE:C,CXX>:-fsanitize=fuzzer-no-link,address,undefined>"
  "$<$<COMPILE_LANGUAGE:C,CXX>:-fno-sanitize-recover=undefined>"
  "$<$<COMPILE_LANGUAGE:C,CXX>:-fno-omit-frame-pointer>")
add_link_options(-fsanitize=address,undefined)
