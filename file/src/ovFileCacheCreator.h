// File Cache Creator (see ovIFileCacheCreator.h). No state.
#ifndef OV_FILE_SRC_OVFILECACHECREATOR_H_
#define OV_FILE_SRC_OVFILECACHECREATOR_H_

#include "nsISupportsImpl.h"
#include "ovIFileCacheCreator.h"

// Makes file caches on request and passes them to a collector; the private destructor leaves
// deletion to the reference count.
class ovFileCacheCreator final : public ovIFileCacheCreator {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIFILECACHECREATOR

  ovFileCacheCreator() = default;

 private:
  ~ovFileCacheCreator() = default;
};

#endif  // OV_FILE_SRC_OVFILECACHECREATOR_H_
