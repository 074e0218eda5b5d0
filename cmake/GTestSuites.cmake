# Registers a GoogleTest binary with CTest one test suite at a time.
#
# Each test process of a sanitizer build costs most of a second before and
# after its tests (registering the globals, the leak scan at exit), so one
# process per test spent more time starting than testing. A suite runs its
# tests in one process, in their order; a failure names the suite, and the
# suite's output names the test. The list is read from the binary after each
# build, as gtest_discover_tests does.
#
# Suites named after ISOLATED rely on a fresh process for each test (state
# kept process-wide between tests): they are registered one test at a time.
#
# The GoogleTest and GoogleMock headers are precompiled once for all the test
# binaries (target gtest_pch): parsing them took a few seconds of every test
# file's compile, and precompiling them costs twice that, so one header per
# binary cost more than it saved in the small ones. The header holds no macro
# of the project, so the binaries' own definitions leave it valid; a build
# whose flags made it invalid fails on -Winvalid-pch rather than going slow.
#
# A test binary's sources are compiled a few at a time as one file (unity
# build): most of a test file's compile is spent on the headers it shares
# with its neighbours. The files of a batch share one translation unit, so a
# file that repeats a name of its neighbours in its anonymous namespace sets
# SKIP_UNITY_BUILD_INCLUSION and compiles on its own.
#
#   add_gtest_suites(<target> [TIMEOUT <seconds>] [ISOLATED <suite>...])
add_library(gtest_pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/GTestPch.cpp)
target_link_libraries(gtest_pch PRIVATE project_options GTest::gtest GTest::gmock)
target_precompile_headers(gtest_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)

function(add_gtest_suites target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "ISOLATED" ${ARGN})
  target_precompile_headers(${target} REUSE_FROM gtest_pch)
  set_target_properties(${target} PROPERTIES
    UNITY_BUILD ON UNITY_BUILD_MODE BATCH UNITY_BUILD_BATCH_SIZE 5)
  string(REPLACE ";" "," isolated "${ARG_ISOLATED}")
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}"
      -D "EXE=$<TARGET_FILE:${target}>"
      -D "OUT=${include_file}"
      -D "WORKDIR=${CMAKE_CURRENT_BINARY_DIR}"
      -D "TIMEOUT=${ARG_TIMEOUT}"
      -D "ISOLATED=${isolated}"
      -P "${PROJECT_SOURCE_DIR}/cmake/GTestSuitesList.cmake"
    BYPRODUCTS "${include_file}"
    VERBATIM)
  if(NOT EXISTS "${include_file}")
    file(WRITE "${include_file}" "")
  endif()
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
