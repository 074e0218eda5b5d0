# Run by add_gtest_suites after a build: lists the binary's suites and writes
# one CTest test per suite into OUT (one per test for the ISOLATED suites).
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND "${EXE}" --gtest_list_tests
  OUTPUT_VARIABLE listing RESULT_VARIABLE rc TIMEOUT 60)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${rc})")
endif()
string(REPLACE "\n" ";" lines "${listing}")
string(REPLACE "," ";" isolated "${ISOLATED}")
set(out "")
set(suite "")
foreach(line IN LISTS lines)
  # Suite lines start in the first column and end in "." (a typed or
  # parameterised suite may carry a "  # TypeParam = ..." comment); its
  # tests follow, indented.
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    set(name "${suite}")
    set(filter "${suite}.*")
    if(suite IN_LIST isolated)
      continue()
    endif()
  elseif(suite IN_LIST isolated AND line MATCHES "^  ([^ ]+)")
    set(name "${suite}.${CMAKE_MATCH_1}")
    set(filter "${name}")
  else()
    continue()
  endif()
  string(APPEND out "add_test([=[${name}]=] [==[${EXE}]==] [=[--gtest_filter=${filter}]=])\n")
  string(APPEND out "set_tests_properties([=[${name}]=] PROPERTIES TIMEOUT ${TIMEOUT} WORKING_DIRECTORY [==[${WORKDIR}]==])\n")
endforeach()
file(WRITE "${OUT}.new" "${out}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${OUT}.new" "${OUT}")
