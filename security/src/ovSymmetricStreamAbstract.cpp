/*
 * Runs AES-CBC over a stream piece by piece. A derived stream appends source bytes to mRaw, calls
 * ProcessBlocks, and hands the result on through ProcessedBytes and Consume before the next round.
 * The one context carries the chain from call to call, so pieces must go through in stream order.
 */
#include "security/src/ovSymmetricStreamAbstract.h"

#include <secitem.h>

#include <algorithm>
#include <cstring>

#include "core/static/ovRandomHelpers.h"
#include "nsSecretBuffer.h"
#include "ovLog.h"

#define OV_LOG_MODULE "symmenc"

ovSymmetricStreamAbstract::~ovSymmetricStreamAbstract() {
  if (mEncContext) PK11_DestroyContext(mEncContext, PR_TRUE);
  nsSecretBuffer::Wipe(mRaw, sizeof(mRaw));
  nsSecretBuffer::Wipe(mOut, sizeof(mOut));
}

nsresult ovSymmetricStreamAbstract::SetUpCipher(ovISymetricKey* aKey, CK_ATTRIBUTE_TYPE aOperation) {
  PK11SymKey* keyStruct = nullptr;
  nsresult rv = aKey->GetNativeKey(&keyStruct);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(keyStruct, NS_ERROR_NOT_AVAILABLE);
  SECItem* param = nullptr;
  rv = aKey->GetParam(&param);
  NS_ENSURE_SUCCESS(rv, rv);
  // The former context is replaced only after this succeeds. Setting mKey and mRemaining is left
  // to the caller.
  PK11Context* context = PK11_CreateContextBySymKey(CKM_AES_CBC, aOperation, keyStruct, param);
  if (param) SECITEM_FreeItem(param, PR_TRUE);
  NS_ENSURE_TRUE(context, NS_ERROR_FAILURE);
  NS_ENSURE_TRUE(PK11_GetBlockSize(CKM_AES_CBC, nullptr) == int(kBlockSize), NS_ERROR_FAILURE);
  if (mEncContext) PK11_DestroyContext(mEncContext, PR_TRUE);
  mEncContext = context;
  mRawCount = 0;
  mOutOffset = mOutLength = 0;
  return NS_OK;
}

nsresult ovSymmetricStreamAbstract::ProcessBlocks() {
  // Of 40 raw bytes 32 are processed, and the other 8 move to the front to be completed by the
  // next read. Under 16 bytes nothing happens, and that is no error.
  PRUint32 whole = mRawCount - mRawCount % kBlockSize;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW, "There is %u bytes in raw buffer", mRawCount);
  if (whole == 0) return NS_OK;
  // The cipher writes from the start of mOut, so bytes not yet consumed would be lost.
  NS_ENSURE_TRUE(mOutLength == 0, NS_ERROR_UNEXPECTED);
  int outLength = 0;
  SECStatus secstatus = PK11_CipherOp(mEncContext, mOut, &outLength, int(sizeof(mOut)), mRaw, int(whole));
  NS_ENSURE_TRUE(secstatus == SECSuccess, NS_ERROR_FAILURE);
  NS_ENSURE_TRUE(outLength == int(whole), NS_ERROR_FAILURE);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW, "Processed %u bytes with crypto-op", whole);

  // With 20 bytes remaining and 32 processed, 20 are delivered and mRemaining drops to 0; later
  // blocks then deliver nothing.
  PRUint32 deliver = whole;
  if (mRemaining >= 0) {
    // The filler of the last block goes no further.
    deliver = PRUint32(std::min<PRInt64>(mRemaining, whole));
    mRemaining -= deliver;
  }
  mOutOffset = 0;
  mOutLength = deliver;
  memmove(mRaw, mRaw + whole, mRawCount - whole);
  mRawCount -= whole;
  return NS_OK;
}

nsresult ovSymmetricStreamAbstract::FillLastBlock() {
  PRUint32 partial = mRawCount % kBlockSize;
  if (partial == 0) return NS_OK;
  // With 40 raw bytes, 8 are added to make 48. This cannot overrun mRaw, whose size is a multiple
  // of the block size. The filler does not record its own length, so the reader must know the
  // plain length to cut it off.
  PRUint32 filler = kBlockSize - partial;
  nsresult rv = OV_GenerateRandomBytes(mRaw + mRawCount, filler);
  NS_ENSURE_SUCCESS(rv, rv);
  mRawCount += filler;
  return NS_OK;
}
