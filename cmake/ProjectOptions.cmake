# Flags shared by every target of the project: link project_options.
add_library(project_options INTERFACE)

target_compile_options(project_options INTERFACE
  -Wall -Wextra -Wnon-virtual-dtor -Wcast-qual -Wformat=2 -Wimplicit-fallthrough
  -Wmissing-declarations -Wpointer-arith -Wvla -Wno-unused-parameter
  # Short, machine-independent __FILE__ in log lines.
  -fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=
)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(project_options INTERFACE -Wduplicated-cond -Wlogical-op)
endif()
if(WARNINGS_AS_ERRORS)
  target_compile_options(project_options INTERFACE -Werror)
endif()

find_program(MOLD_LINKER mold)
if(MOLD_LINKER)
  target_link_options(project_options INTERFACE -fuse-ld=mold)
endif()

if(SANITIZER)
  target_compile_options(project_options INTERFACE
    -fsanitize=${SANITIZER} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(project_options INTERFACE -fsanitize=${SANITIZER})
endif()
if(SANITIZER MATCHES "address")
  # The sanitizer builds are for tests only. Their executables are linked
  # without PIE: UBSan keeps a source location with pointers for every check,
  # which a PIE has the loader relocate (millions of entries, tens of MB of
  # pages) at every start, and ctest starts a test executable once per test.
  target_link_options(project_options INTERFACE -no-pie)
endif()

# Thread checks (ASSERT_ON, common/src/ASIO/ThreadCheck.h): on in Debug,
# sanitizer and test builds whatever NDEBUG says, empty in a Release build
# without tests (scripts/run.sh, scripts/bench.sh).
if(SANITIZER OR BUILD_TESTING OR CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(THREAD_CHECKS_DEFAULT ON)
else()
  set(THREAD_CHECKS_DEFAULT OFF)
endif()
option(THREAD_CHECKS "Compile the thread checks (ASSERT_ON)" ${THREAD_CHECKS_DEFAULT})
if(THREAD_CHECKS)
  target_compile_definitions(project_options INTERFACE THREAD_CHECKS)
endif()
