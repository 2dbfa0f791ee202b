// Counts the files below a directory up to a limit, so that an importer can
// show a total before it walks the tree, `@ovelandi/core/file-counter;1`.
// Made per use, one thread at a time.
#ifndef OV_INCLUDE_OVIFILECOUNTER_H_
#define OV_INCLUDE_OVIFILECOUNTER_H_

#include "nsISupports.h"

class nsIFile;

#define OV_FILECOUNTER_CONTRACTID "@ovelandi/core/file-counter;1"
#define OV_FILECOUNTER_CID \
  { 0x05d9b793, 0x69fb, 0x4fe0, { 0xae, 0x15, 0x02, 0xe3, 0x79, 0x69, 0x49, 0xa0 } }

#define OV_IFILECOUNTER_IID \
  { 0xa971118c, 0xa141, 0x4888, { 0x95, 0x24, 0xa7, 0x63, 0x63, 0xaf, 0xad, 0x33 } }

class ovIFileCounter : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IFILECOUNTER_IID)

  // Counts what is not a directory, starting at aStart (a plain file counts
  // 1). The count is exact up to aLimit and stops at aLimit + 1. Without
  // aRecursive only aStart's own entries are counted, and the count stops
  // at the first sub-directory met, reported through aHasSubdirectory. A
  // directory that cannot be listed counts as empty.
  NS_IMETHOD CountFiles(nsIFile* aStart, PRUint32 aLimit, PRBool aRecursive, PRBool* aHasSubdirectory,
                        PRUint32* aCount) = 0;
};

#define OV_DECL_OVIFILECOUNTER                                                                     \
  NS_IMETHOD CountFiles(nsIFile* aStart, PRUint32 aLimit, PRBool aRecursive, PRBool* aHasSubdirectory, \
                        PRUint32* aCount) override;

#endif  // OV_INCLUDE_OVIFILECOUNTER_H_
