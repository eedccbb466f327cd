# Cross-building the Windows programs with Debian's mingw-w64 (posix thread model, so that
# std::thread and std::mutex work), linked statically: the programs need only system DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(LINKPROBE_MINGW_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${LINKPROBE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LINKPROBE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${LINKPROBE_MINGW_TRIPLET}-windres)

# Libraries and packages come from the mingw tree and from the prefixes the build script
# fills (GoogleTest cross-built, the header-only libraries); programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${LINKPROBE_MINGW_TRIPLET} ${CMAKE_CURRENT_LIST_DIR}/windows-packages
    ${LINKPROBE_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
