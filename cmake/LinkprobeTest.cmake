# linkprobe_add_test(name SOURCES a.cpp... LIBS lib... [LABELS l...] [QT])
# One GoogleTest executable per call, registered with CTest. Tests that use Qt get the
# offscreen platform; every test knows where the built programs are.
function(linkprobe_add_test name)
  cmake_parse_arguments(T "QT" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    LINKPROBE_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}"
    LINKPROBE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(CMAKE_CROSSCOMPILING)
    return()  # run whole by the tier that has the target system (tests/windows)
  endif()
  set(props ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300)
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${props})
endfunction()
