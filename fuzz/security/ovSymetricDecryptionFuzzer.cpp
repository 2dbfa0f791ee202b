// The AES decrypting stream over arbitrary cipher text, written in
// arbitrary pieces: the sink must get exactly what one CBC decryption of
// the whole blocks gives, cut to the plain length, and every write must
// account for the bytes it took.
#include <nss.h>
#include <pk11pub.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIInputStream.h"
#include "nsIStorageStream.h"
#include "nsIStringInputStream.h"
#include "security/src/ovSymetricDecryptionStream.h"
#include "security/src/ovSymetricKey.h"

namespace {

const char kKey32[] = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
const char kKey16[] = "ICEiIyQlJicoKSorLC0uLw==";
const char kIV[] = "MDEyMzQ1Njc4OTo7PD0+Pw==";

void Check(bool aCondition) {
  if (!aCondition) abort();
}

// Reads all of a storage stream.
std::vector<unsigned char> Contents(nsIStorageStream* aStorage) {
  std::vector<unsigned char> bytes;
  nsCOMPtr<nsIInputStream> in;
  Check(NS_SUCCEEDED(aStorage->NewInputStream(0, getter_AddRefs(in))));
  char buffer[4096];
  PRUint32 read = 0;
  while (NS_SUCCEEDED(in->Read(buffer, sizeof(buffer), &read)) && read > 0)
    bytes.insert(bytes.end(), buffer, buffer + read);
  return bytes;
}

// One CBC decryption of the whole blocks, straight through NSS.
std::vector<unsigned char> Reference(ovISymetricKey* aKey, const unsigned char* aCipher, size_t aLength) {
  std::vector<unsigned char> plain(aLength - aLength % 16);
  if (plain.empty()) return plain;
  PK11SymKey* key = nullptr;
  SECItem* param = nullptr;
  aKey->GetNativeKey(&key);
  aKey->GetParam(&param);
  PK11Context* context = PK11_CreateContextBySymKey(CKM_AES_CBC, CKA_DECRYPT, key, param);
  Check(context != nullptr);
  int out = 0;
  Check(PK11_CipherOp(context, plain.data(), &out, int(plain.size()), aCipher, int(plain.size())) == SECSuccess);
  PK11_DestroyContext(context, PR_TRUE);
  SECITEM_FreeItem(param, PR_TRUE);
  return plain;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  return NSS_NoDB_Init(nullptr) == SECSuccess ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* aData, size_t aSize) {
  // Byte 0: key size and how the plain length is chosen; bytes 1-2: plain
  // length; bytes 3-6: the first piece sizes; the rest is cipher text.
  if (aSize < 7) return 0;
  const unsigned char* cipher = aData + 7;
  size_t cipherLength = aSize - 7;
  PRInt64 plainLength = PRInt64(aData[1]) << 8 | aData[2];
  if (aData[0] & 1) plainLength = PRInt64(cipherLength) - (aData[1] & 15);
  if (plainLength < 0) plainLength = 0;

  nsRefPtr<ovSymetricKey> key = new ovSymetricKey();
  Check(NS_SUCCEEDED(key->Import(nsCString((aData[0] & 2) ? kKey16 : kKey32), nsCString(kIV))));
  nsCOMPtr<nsIStorageStream> storage;
  Check(NS_SUCCEEDED(NS_NewStorageStream(4096, PR_UINT32_MAX, getter_AddRefs(storage))));
  nsCOMPtr<nsIOutputStream> sink;
  Check(NS_SUCCEEDED(storage->GetOutputStream(0, getter_AddRefs(sink))));
  nsRefPtr<ovSymetricDecryptionStream> stream = new ovSymetricDecryptionStream();
  Check(NS_SUCCEEDED(stream->Init(sink, key, plainLength)));

  // Cipher bytes the stream takes: up to the block holding the last plain byte.
  size_t wanted = std::min<size_t>(cipherLength, size_t((plainLength + 15) / 16 * 16));
  size_t offset = 0;
  for (int i = 0; offset < cipherLength; ++i) {
    size_t piece = i < 4 ? size_t(aData[3 + i]) + 1 : cipherLength - offset;
    piece = std::min(piece, cipherLength - offset);
    PRUint32 taken = 0;
    nsresult rv;
    if (aData[0] & 4) {
      nsCOMPtr<nsIInputStream> input;
      Check(NS_SUCCEEDED(NS_NewByteInputStream(getter_AddRefs(input), reinterpret_cast<const char*>(cipher + offset),
                                                PRInt32(piece), NS_ASSIGNMENT_DEPEND)));
      rv = stream->WriteFrom(input, PRUint32(piece), &taken);
    } else {
      rv = stream->Write(reinterpret_cast<const char*>(cipher + offset), PRUint32(piece), &taken);
    }
    Check(NS_SUCCEEDED(rv));
    Check(taken <= piece);
    // Everything up to the wanted count is taken, nothing after it.
    Check(offset + taken == std::min(offset + piece, std::max(offset, wanted)));
    offset += piece;
  }
  // A cipher text that stops short of the plain length is damaged.
  bool complete = wanted == size_t((plainLength + 15) / 16 * 16);
  Check(stream->Close() == (complete ? NS_OK : NS_ERROR_FILE_CORRUPTED));

  std::vector<unsigned char> plain = Contents(storage);
  std::vector<unsigned char> expected = Reference(key, cipher, wanted);
  if (expected.size() > size_t(plainLength)) expected.resize(size_t(plainLength));
  Check(plain == expected);
  return 0;
}
