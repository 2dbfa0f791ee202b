// Shared by the external-storage tests: stored Files and the external
// sources under them, read back from the real store (PeerStoreFixture.h).
// Main thread.
#ifndef OV_TESTS_EXTERNALSTORAGE_SRC_EXTERNALSTORAGESTORE_H_
#define OV_TESTS_EXTERNALSTORAGE_SRC_EXTERNALSTORAGESTORE_H_

#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "ovIExternalSource.h"
#include "ovIResource.h"

namespace extstoragetest {

// Opens the store (PeerStore::Open) and NSS over an empty key database in
// the test profile; once per process. Release before the runtime ends.
void OpenStoreAndNss();
void ReleaseStoreAndNss();

// A stored File with that "Hash" (Base64) and size.
nsCOMPtr<ovIResource> StoreFile(const char* aHash, PRInt64 aSize);
// A stored ExternalSource child of the file's metadata with these texts.
nsCOMPtr<ovIResource> StoreSource(ovIResource* aFile, const char* aType, const char* aUri, const char* aKey,
                                  const char* aIv);

struct SourceText {
  std::string mType, mUri, mKey, mIv;
  bool operator==(const SourceText&) const = default;
};
// What a source holds: its type, URI and its key's Base64 export.
SourceText Text(ovIExternalSource* aSource);
// Every source the manager finds for the file and type (empty: all); the
// manager's result in aResult.
std::vector<SourceText> Find(ovIResource* aFile, const char* aType, nsresult* aResult = nullptr);
// The ExternalSource children of the file's metadata, as stored.
int StoredSourceCount(ovIResource* aFile);
// A padded Base64 text of aLength bytes of aByte.
std::string Base64Of(size_t aLength, char aByte);

}  // namespace extstoragetest

#endif  // OV_TESTS_EXTERNALSTORAGE_SRC_EXTERNALSTORAGESTORE_H_
