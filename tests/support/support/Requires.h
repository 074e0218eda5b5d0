#pragma once
// Tests that need a tool the machine may lack (ffmpeg, tshark, a Python
// module): on a developer's machine without it the test is skipped and
// says why; in CI (CI=true), whose install script provides every such
// tool, a missing one is a failure, so that the test cannot stop running
// unnoticed.
//
//   SUPPORT_REQUIRE(support::haveCommand("tshark"), "tshark");

#include "support/TestSupport.h"

#include <gtest/gtest.h>

// Ends the test (from the test body or SetUp) unless available holds.
#define SUPPORT_REQUIRE(available, what)                                                             \
    do {                                                                                             \
        if (!(available)) {                                                                          \
            if (support::inCI())                                                                     \
                GTEST_FAIL() << (what) << " is missing, which scripts/install-deps.sh installs";     \
            else                                                                                     \
                GTEST_SKIP() << (what) << " is not installed";                                       \
        }                                                                                            \
    } while (0)
