// One entry of a ZIP archive: its name, its compression method (0 stored,
// 8 deflated), its size in the archive, its uncompressed size and the
// CRC-32 of its uncompressed data. GetName hands out a copy.
#ifndef OV_PLATFORM_NSIZIPENTRY_H_
#define OV_PLATFORM_NSIZIPENTRY_H_

#include "nsISupports.h"

#define NS_IZIPENTRY_IID \
  { 0x6ca5e43e, 0x9632, 0x11d3, { 0x8c, 0xd9, 0x00, 0x60, 0xb0, 0xfc, 0x14, 0xa3 } }

class nsIZipEntry : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IZIPENTRY_IID)

  NS_IMETHOD GetName(char** aName) = 0;
  NS_IMETHOD GetCompression(PRUint16* aCompression) = 0;
  NS_IMETHOD GetSize(PRUint32* aSize) = 0;
  NS_IMETHOD GetRealSize(PRUint32* aRealSize) = 0;
  NS_IMETHOD GetCRC32(PRUint32* aCRC32) = 0;
};

#define NS_DECL_NSIZIPENTRY                                      \
  NS_IMETHOD GetName(char** aName) override;                     \
  NS_IMETHOD GetCompression(PRUint16* aCompression) override;    \
  NS_IMETHOD GetSize(PRUint32* aSize) override;                  \
  NS_IMETHOD GetRealSize(PRUint32* aRealSize) override;          \
  NS_IMETHOD GetCRC32(PRUint32* aCRC32) override;

#endif  // OV_PLATFORM_NSIZIPENTRY_H_
