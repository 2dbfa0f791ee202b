/*
 * Hashes a chunk's bytes with SHA-1, compares the digest with the expected one and reports the
 * outcome through a callback. The data holder owns the buffer and lends out its raw pointer, so it
 * must stay alive and unchanged while Check reads it. Once Check has a callback, it returns NS_OK
 * and calls OnChunkChecked exactly once, also on failure.
 */
#include "bittorrent/src/ovBTChunkChecker.h"

#include "nsDebug.h"
#include "nsProxyDecl.h"
#include "ovIBTBinaryData.h"
#include "ovLog.h"
#include "security/src/ovSha1.h"

#define OV_LOG_MODULE "bittorrent"

NS_PROXY_INTERFACE(ovIBTChunkChecker)
  NS_PROXY_METHOD(Check,
                  (PRUint32 aIndex, ovIBTChunkData* aDataToCheck, ovIBTBinaryData* aExpectedHash,
                   ovIBTChunkCheckerCallback* aCallback),
                  (aIndex, aDataToCheck, aExpectedHash, aCallback))
NS_PROXY_INTERFACE_END

NS_PROXY_INTERFACE(ovIBTChunkCheckerCallback)
  NS_PROXY_METHOD(OnChunkChecked, (PRUint32 aIndex, nsresult aStatus, PRBool aMatches), (aIndex, aStatus, aMatches))
NS_PROXY_INTERFACE_END

NS_IMPL_THREADSAFE_ISUPPORTS1(ovBTChunkData, ovIBTChunkData)

void ovBTChunkData::SetData(PRUint8* aData, PRUint32 aLength) {
  // Pointers handed out earlier by GetChunkData dangle after this.
  delete[] mData;
  mData = aData;
  // A null buffer forces the length to 0, so SetData(nullptr, 500) stores 0.
  mLength = aData ? aLength : 0;
}

NS_IMETHODIMP ovBTChunkData::GetChunkData(PRUint8** aChunkData) {
  NS_ENSURE_ARG(aChunkData);
  *aChunkData = mData;
  return NS_OK;
}

NS_IMETHODIMP ovBTChunkData::GetChunkDataLen(PRUint32* aChunkDataLen) {
  NS_ENSURE_ARG(aChunkDataLen);
  *aChunkDataLen = mLength;
  return NS_OK;
}

NS_IMPL_THREADSAFE_ISUPPORTS1(ovBTChunkChecker, ovIBTChunkChecker)

nsresult ovBTChunkChecker::Sha1(const PRUint8* aData, PRUint32 aLength, PRUint8* aDigest) {
  NS_ENSURE_NO_OBJECT;
  return ovSha1::Digest(aData, aLength, aDigest);
}

NS_IMETHODIMP ovBTChunkChecker::Check(PRUint32 aIndex, ovIBTChunkData* aDataToCheck, ovIBTBinaryData* aExpectedHash,
                                      ovIBTChunkCheckerCallback* aCallback) {
  NS_ENSURE_ARG(aCallback);
  nsresult rv = NS_OK;
  PRBool matches = PR_FALSE;
  if (!aDataToCheck || !aExpectedHash) {
    rv = NS_ERROR_INVALID_ARG;
  } else {
    PRUint8* data = nullptr;
    PRUint32 length = 0;
    rv = aDataToCheck->GetChunkData(&data);
    if (NS_SUCCEEDED(rv)) rv = aDataToCheck->GetChunkDataLen(&length);
    // Null data with length 0 passes and is hashed as an empty chunk.
    if (NS_SUCCEEDED(rv) && !data && length) rv = NS_ERROR_INVALID_ARG;
    PRUint8 digest[kDigestLength];
    if (NS_SUCCEEDED(rv)) rv = Sha1(data, length, digest);
    if (NS_SUCCEEDED(rv)) rv = aExpectedHash->EqualsRawData(digest, kDigestLength, &matches);
  }
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Check of chunk %u could not run: 0x%08x", unsigned(aIndex),
                 unsigned(rv));
    // The status tells a check that could not run from a mismatch, which arrives as NS_OK with
    // PR_FALSE.
    aCallback->OnChunkChecked(aIndex, rv, PR_FALSE);
  } else {
    aCallback->OnChunkChecked(aIndex, NS_OK, matches);
  }
  return NS_OK;
}
