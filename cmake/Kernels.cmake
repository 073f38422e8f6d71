# Instruction-set flags for the search kernels, file by file: the rest of the
# program stays baseline x86-64, and the dispatch decides at run time which of
# these may run. Never -march=native: the binary must run on other machines.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|amd64")
  set(_pow ${CMAKE_CURRENT_SOURCE_DIR}/src/pow)
  set_source_files_properties(${_pow}/kernel_sse41.cpp PROPERTIES COMPILE_OPTIONS "-msse4.1")
  set_source_files_properties(${_pow}/kernel_avx2.cpp PROPERTIES COMPILE_OPTIONS "-mavx2")
  set_source_files_properties(${_pow}/kernel_avx512.cpp PROPERTIES
    COMPILE_OPTIONS "-mavx512f;-mavx512bw")
  # The generated assembly kernel (tools/gen_kernel_avx512.py), in the target's
  # calling convention.
  if(WIN32)
    target_sources(tavren_core PRIVATE ${_pow}/kernel_avx512_gen_windows.S)
  else()
    target_sources(tavren_core PRIVATE ${_pow}/kernel_avx512_gen_posix.S)
  endif()
endif()
