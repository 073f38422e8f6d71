# Strict warnings for our own targets; errors where TAVREN_WERROR is on (CI).
function(tavren_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
    # GCC 12 warns on designated initialisers that leave members at their defaults.
    $<$<COMPILE_LANGUAGE:CXX>:-Wno-missing-field-initializers>)
  if(TAVREN_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
