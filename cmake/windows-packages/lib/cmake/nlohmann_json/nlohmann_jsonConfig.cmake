# nlohmann-json (header-only) for the Windows build: Debian's headers, nothing else from the host.
include(${CMAKE_CURRENT_LIST_DIR}/../../../host_headers.cmake)
linkprobe_host_headers(nlohmann_json::nlohmann_json nlohmann)
set(nlohmann_json_FOUND TRUE)
