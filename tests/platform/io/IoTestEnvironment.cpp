/*
 * Registers the platform's start-up and shutdown with GoogleTest during static initialization.
 */
#include "IoTestSupport.h"

namespace {
[[maybe_unused]] ::testing::Environment* const gPlatform =
    ::testing::AddGlobalTestEnvironment(new iotest::PlatformEnvironment());
}
