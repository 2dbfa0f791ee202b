// Writes a message of the user interface into the log and onto the
// standard error output. No state.
#ifndef OV_CORE_SRC_OVDEBUGLOGGER_H_
#define OV_CORE_SRC_OVDEBUGLOGGER_H_

#include "ovIDebugLogger.h"

class ovDebugLogger final : public ovIDebugLogger {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIDEBUGLOGGER

  ovDebugLogger() = default;

 private:
  ~ovDebugLogger() = default;
};

#endif  // OV_CORE_SRC_OVDEBUGLOGGER_H_
