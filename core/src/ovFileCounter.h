// The file counter (ovIFileCounter.h). No state: every count stands alone.
#ifndef OV_CORE_SRC_OVFILECOUNTER_H_
#define OV_CORE_SRC_OVFILECOUNTER_H_

#include <sys/types.h>

#include <utility>
#include <vector>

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
    // Folders on the way down (device, inode): a link back up is not
    // entered again.
    std::vector<std::pair<dev_t, ino_t>> path;
  };
  static nsresult Visit(nsIFile* aItem, bool aTopLevel, Count& aCount);
  static nsresult VisitEntries(nsIFile* aItem, Count& aCount);
};

#endif  // OV_CORE_SRC_OVFILECOUNTER_H_
