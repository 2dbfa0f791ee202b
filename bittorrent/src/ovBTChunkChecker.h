// SHA-1 of a chunk through OpenSSL's libcrypto: the digest is fetched once
// per process and each chunk is hashed with one EVP_Digest call. Any thread.
#ifndef OV_BITTORRENT_SRC_OVBTCHUNKCHECKER_H_
#define OV_BITTORRENT_SRC_OVBTCHUNKCHECKER_H_

#include "ovIBTChunkChecker.h"
#include "security/src/ovSha1.h"

class ovBTChunkData final : public ovIBTChunkData {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD GetChunkData(PRUint8** aChunkData) override;
  NS_IMETHOD GetChunkDataLen(PRUint32* aChunkDataLen) override;

  ovBTChunkData() = default;
  // Takes ownership of aData (allocated with new[]); frees any earlier one.
  void SetData(PRUint8* aData, PRUint32 aLength);

 private:
  ~ovBTChunkData() { delete[] mData; }
  PRUint8* mData = nullptr;
  PRUint32 mLength = 0;
};

class ovBTChunkChecker final : public ovIBTChunkChecker {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Check(PRUint32 aIndex, ovIBTChunkData* aDataToCheck, ovIBTBinaryData* aExpectedHash,
                   ovIBTChunkCheckerCallback* aCallback) override;

  ovBTChunkChecker() = default;

  static constexpr PRUint32 kDigestLength = ovSha1::kDigestLength;
  // aDigest holds kDigestLength bytes. NS_ERROR_FAILURE when libcrypto
  // offers no SHA-1 or the digest fails.
  static nsresult Sha1(const PRUint8* aData, PRUint32 aLength, PRUint8* aDigest);

 private:
  ~ovBTChunkChecker() = default;
};

#endif  // OV_BITTORRENT_SRC_OVBTCHUNKCHECKER_H_
