// The plain queue: items identified by object.
#ifndef OV_CORE_SRC_OVQUEUE_H_
#define OV_CORE_SRC_OVQUEUE_H_

#include "core/src/ovQueueBase.h"
#include "ovISimpleQueue.h"

class ovQueue final : public ovISimpleQueue, private ovQueueBase {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIQUEUE
  OV_DECL_OVISIMPLEQUEUE

  ovQueue() : ovQueueBase(false) {}

 private:
  ~ovQueue() = default;
  // The base hands this pointer to items in OnActivated and OnRemoved, so they can tell which
  // queue is calling.
  ovIQueue* Self() override { return this; }
};

#endif  // OV_CORE_SRC_OVQUEUE_H_
