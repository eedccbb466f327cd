# The project version as a header in the build tree (linkprobe/version.h, LINKPROBE_VERSION),
# for every program's --version. Link linkprobe_version to include it.
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in
  ${PROJECT_BINARY_DIR}/generated/linkprobe/version.h @ONLY)
add_library(linkprobe_version INTERFACE)
target_include_directories(linkprobe_version INTERFACE ${PROJECT_BINARY_DIR}/generated)
