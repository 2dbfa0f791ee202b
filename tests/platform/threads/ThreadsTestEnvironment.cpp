/*
 * Registers the environment that starts the platform before the first test.
 */
#include "ThreadsTestSupport.h"

namespace {
[[maybe_unused]] ::testing::Environment* const gPlatform =
    ::testing::AddGlobalTestEnvironment(new ovtest::PlatformEnvironment());
}
