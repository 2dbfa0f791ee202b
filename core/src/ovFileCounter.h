// The file counter (ovIFileCounter.h). No state: every count stands alone.
#ifndef OV_CORE_SRC_OVFILECOUNTER_H_
#define OV_CORE_SRC_OVFILECOUNTER_H_

#include "ovIFileCounter.h"

class ovFileCounter final : public ovIFileCounter {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIFILECOUNTER

  ovFileCounter() = default;

 private:
  ~ovFileCounter() = default;

  struct Count {
    PRUint32 limit;
    bool recursive;
    PRBool* hasSubdirectory;
    PRUint32* count;
    bool stop;
  };
  static nsresult Visit(nsIFile* aItem, bool aTopLevel, Count& aCount);
};

#endif  // OV_CORE_SRC_OVFILECOUNTER_H_
