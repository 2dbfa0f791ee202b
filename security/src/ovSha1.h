// SHA-1 of data checked against piece hashes, through libcrypto: on the
// data paths (BitTorrent chunks, external-storage pieces) it runs about
// four times as fast as the NSS hash utility. Not for signatures or keys;
// those go through NSS.
//
// Threads: one object per thread at a time; Digest may be called from any
// thread.
#ifndef OV_SECURITY_SRC_OVSHA1_H_
#define OV_SECURITY_SRC_OVSHA1_H_

#include "nsError.h"
#include "nscore.h"
#include "prtypes.h"

struct evp_md_ctx_st;

class ovSha1 {
 public:
  static constexpr PRUint32 kDigestLength = 20;

  ovSha1();
  ~ovSha1();
  ovSha1(const ovSha1&) = delete;
  ovSha1& operator=(const ovSha1&) = delete;

  // The digest of aLength bytes at aData (aData may be null when aLength is 0).
  static nsresult Digest(const PRUint8* aData, PRUint32 aLength, PRUint8* aDigest);

  // NS_ERROR_FAILURE when libcrypto could not start a digest.
  nsresult Update(const PRUint8* aData, PRUint32 aLength);
  // Writes the digest of everything updated since the last Finish and
  // starts a new one.
  nsresult Finish(PRUint8* aDigest);

 private:
  nsresult Begin();

  evp_md_ctx_st* mContext = nullptr;
  bool mStarted = false;
};

#endif  // OV_SECURITY_SRC_OVSHA1_H_
