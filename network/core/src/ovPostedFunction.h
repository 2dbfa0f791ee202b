// Runs a function as an event on a target's thread: the one way the
// network components post work to the socket thread or the main thread.
#ifndef OV_NETWORK_CORE_SRC_OVPOSTEDFUNCTION_H_
#define OV_NETWORK_CORE_SRC_OVPOSTEDFUNCTION_H_

#include <functional>

#include "nsIEventTarget.h"

// On failure the function is dropped unrun (and destroyed on this thread).
nsresult OV_PostFunction(nsIEventTarget* aTarget, std::function<void()> aWork);

#endif  // OV_NETWORK_CORE_SRC_OVPOSTEDFUNCTION_H_
