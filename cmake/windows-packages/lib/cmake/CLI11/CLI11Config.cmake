# CLI11 (header-only) for the Windows build: Debian's headers, nothing else from the host.
include(${CMAKE_CURRENT_LIST_DIR}/../../../host_headers.cmake)
linkprobe_host_headers(CLI11::CLI11 CLI)
set(CLI11_FOUND TRUE)
