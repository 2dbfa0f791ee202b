// The SHA-1 check of one chunk's data against its piece hash, run on the
// background thread "ovelandi.background" through an asynchronous proxy.
//
// ovIBTChunkData holds the chunk's bytes; GetChunkData hands out the held
// buffer itself (no copy), valid while the object lives. The checker
// shares nothing writable with its caller: the data object is handed over
// whole, the expected hash is read-only (ovIBTBinaryData).
//
// Check always returns NS_OK once it has a callback and reports exactly
// once: OnChunkChecked(index, NS_OK, matches) when the comparison ran, or
// (index, its failure, false) when it could not. Null callback:
// NS_ERROR_INVALID_ARG and no report.
#ifndef OV_INCLUDE_OVIBTCHUNKCHECKER_H_
#define OV_INCLUDE_OVIBTCHUNKCHECKER_H_

#include "nsISupports.h"

class ovIBTBinaryData;

#define OV_IBTCHUNKDATA_IID \
  { 0x35fb221c, 0x0b7a, 0x46a0, { 0xa6, 0x79, 0x30, 0x3f, 0x79, 0x95, 0x1d, 0xf3 } }
#define OV_IBTCHUNKCHECKERCALLBACK_IID \
  { 0x913115d6, 0x0eb5, 0x4028, { 0xad, 0x50, 0x01, 0x79, 0x14, 0xc6, 0x37, 0xb0 } }
#define OV_IBTCHUNKCHECKER_IID \
  { 0x208d430b, 0x2022, 0x474d, { 0x8c, 0x14, 0x3c, 0x5d, 0x76, 0x35, 0xed, 0x0c } }

class ovIBTChunkData : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IBTCHUNKDATA_IID)
  NS_IMETHOD GetChunkData(PRUint8** aChunkData) = 0;
  NS_IMETHOD GetChunkDataLen(PRUint32* aChunkDataLen) = 0;
};

class ovIBTChunkCheckerCallback : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IBTCHUNKCHECKERCALLBACK_IID)
  NS_IMETHOD OnChunkChecked(PRUint32 aIndex, nsresult aStatus, PRBool aMatches) = 0;
};

class ovIBTChunkChecker : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IBTCHUNKCHECKER_IID)
  NS_IMETHOD Check(PRUint32 aIndex, ovIBTChunkData* aDataToCheck, ovIBTBinaryData* aExpectedHash,
                   ovIBTChunkCheckerCallback* aCallback) = 0;
};

#endif  // OV_INCLUDE_OVIBTCHUNKCHECKER_H_
