// Kept for existing includes; the guards live in ovLocks.h.
#ifndef OV_CORE_SRC_OVAUTOPRLOCK_H_
#define OV_CORE_SRC_OVAUTOPRLOCK_H_
#include "ovLocks.h"
#endif  // OV_CORE_SRC_OVAUTOPRLOCK_H_
