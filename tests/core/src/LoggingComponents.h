// Registers the logging components with the running component manager, as
// the module's table would (the logging service under its real CID).
#ifndef OV_TESTS_CORE_SRC_LOGGINGCOMPONENTS_H_
#define OV_TESTS_CORE_SRC_LOGGINGCOMPONENTS_H_

#include "nsID.h"

namespace ovtest {

constexpr nsCID kProfilingServiceCID = {0x6f1d7c58, 0x2a0e, 0x4d55, {0x9a, 0x3b, 0x51, 0x7e, 0x0c, 0x84, 0x2d, 0x11}};
constexpr nsCID kDebugLoggerCID = {0x1c9a4e02, 0x83f4, 0x4b7e, {0xae, 0x51, 0x0b, 0x3d, 0x6c, 0x9e, 0x77, 0x2a}};
constexpr nsCID kLogServiceCID = {0x9b2e5d31, 0x4c77, 0x4e08, {0xb1, 0x6a, 0xd4, 0x52, 0x0e, 0x93, 0x1f, 0x6c}};
constexpr nsCID kLogStartupCID = {0xe4a07b9c, 0x5d12, 0x4f3a, {0x8e, 0x27, 0x6a, 0xc1, 0x90, 0x3d, 0x5b, 0x48}};

// Call with the runtime up; NS_OK or the first registration failure.
nsresult RegisterLoggingComponents();

// Lines wait in the logging service's buffer for a moment: writes them out
// to the log files. Does nothing when the service is not running.
void FlushLoggingService();

}  // namespace ovtest

#endif  // OV_TESTS_CORE_SRC_LOGGINGCOMPONENTS_H_
