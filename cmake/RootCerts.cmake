# The trusted roots built into the program: the Mozilla root program's
# certificates as Debian's ca-certificates package ships them, one .crt per
# authority. We read that folder rather than the system bundle, which also holds
# whatever the machine's owner added. The package version goes into the build.
set(TAVREN_MOZILLA_ROOTS_DIR "/usr/share/ca-certificates/mozilla" CACHE PATH
    "Folder of the Mozilla root certificates (.crt, PEM) to build in")

file(GLOB _tavren_root_files CONFIGURE_DEPENDS "${TAVREN_MOZILLA_ROOTS_DIR}/*.crt")
list(LENGTH _tavren_root_files _tavren_root_count)
if(_tavren_root_count EQUAL 0)
  message(FATAL_ERROR "No root certificates in ${TAVREN_MOZILLA_ROOTS_DIR} (install ca-certificates)")
endif()

set(_tavren_roots_cpp "${CMAKE_CURRENT_BINARY_DIR}/generated/mozilla_roots.cpp")
add_custom_command(
  OUTPUT "${_tavren_roots_cpp}"
  COMMAND "${CMAKE_COMMAND}" "-DROOTS_DIR=${TAVREN_MOZILLA_ROOTS_DIR}" "-DOUT=${_tavren_roots_cpp}"
          -P "${CMAKE_CURRENT_LIST_DIR}/GenerateRootCerts.cmake"
  DEPENDS ${_tavren_root_files} "${CMAKE_CURRENT_LIST_DIR}/GenerateRootCerts.cmake"
  COMMENT "Embedding ${_tavren_root_count} Mozilla root certificates"
  VERBATIM)
target_sources(tavren_core PRIVATE "${_tavren_roots_cpp}")
message(STATUS "Root certificates: ${_tavren_root_count} from ${TAVREN_MOZILLA_ROOTS_DIR}")
