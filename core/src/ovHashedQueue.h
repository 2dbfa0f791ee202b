// The hashed queue: at most one item per key, with a lookup by key.
#ifndef OV_CORE_SRC_OVHASHEDQUEUE_H_
#define OV_CORE_SRC_OVHASHEDQUEUE_H_

#include "core/src/ovQueueBase.h"
#include "ovIHashedQueue.h"

class ovHashedQueue final : public ovIHashedQueue, private ovQueueBase {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIQUEUE
  OV_DECL_OVIHASHEDQUEUE

  ovHashedQueue() : ovQueueBase(true) {}

 private:
  ~ovHashedQueue() = default;
  ovIQueue* Self() override { return this; }
};

#endif  // OV_CORE_SRC_OVHASHEDQUEUE_H_
