// The process-wide start-up and the id operations of the interface; the
// instance operations are in ovMFPInstance.cpp.
#include "ovMFPEngine.h"

#include <pthread.h>

#include "p2p/mfp/engine/ovMFPIdTable.h"
#include "p2p/mfp/engine/ovMFPInstance.h"
#include "p2p/mfp/objects/MObjBase.h"

namespace {

pthread_once_t gInitOnce = PTHREAD_ONCE_INIT;

bool ValidId(int aId) { return aId >= 0 && aId < ovMFPIdTable::kMaxSize; }

}  // namespace

void MFP_init(void) { pthread_once(&gInitOnce, MObj_init); }

int MFP_id_retain(MFP_instance_h instance, int id) {
  if (!instance || !ValidId(id)) return -1;
  return instance->ids->Retain(id);
}

int MFP_id_release(MFP_instance_h instance, int id) {
  if (!instance || !ValidId(id)) return -1;
  return instance->ids->Release(id);
}
