# TAVREN_SANITIZE: empty, "address;undefined" or "thread". Applied to every target.
set(TAVREN_SANITIZE "" CACHE STRING "Sanitizers to build with: address;undefined or thread")
if(TAVREN_SANITIZE)
  list(JOIN TAVREN_SANITIZE "," _san)
  message(STATUS "Sanitizers: ${_san}")
  add_compile_options(-fsanitize=${_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_san})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # With the sanitizers' instrumentation GCC 12 reports -Wmaybe-uninitialized inside
    # libstdc++'s <regex> (std::function moves in the NFA builder), where nothing is
    # uninitialized; the plain build keeps the warning.
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-maybe-uninitialized>)
  endif()
  if("thread" IN_LIST TAVREN_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC warns that TSan does not model Asio's atomic_thread_fence; that is
    # Asio's code, not ours, and must not fail a -Werror build.
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-tsan>)
  endif()
endif()
