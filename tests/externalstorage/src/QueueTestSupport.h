// The uploaders queue's tests over a real store in the test profile: File,
// Message and upload records as the share job and the queue leave them.
// Main thread.
#ifndef OV_TESTS_EXTERNALSTORAGE_SRC_QUEUETESTSUPPORT_H_
#define OV_TESTS_EXTERNALSTORAGE_SRC_QUEUETESTSUPPORT_H_

#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "ovIResource.h"

namespace uploadtest {

// A stored File of that size.
nsCOMPtr<ovIResource> StoreFile(const char* aName, PRInt64 aSize);
// A stored FileList holding aItems.
nsCOMPtr<ovIResource> StoreFolder(const char* aName, const std::vector<nsCOMPtr<ovIResource>>& aItems);
// A stored share record: its Attachments list aItems, its metadata
// "Share" the ids of aPeers.
nsCOMPtr<ovIResource> StoreMessage(const std::vector<nsCOMPtr<ovIResource>>& aItems,
                                   const std::vector<nsCOMPtr<ovIResource>>& aPeers);
// A stored ExternalStorageUpload with those values.
nsCOMPtr<ovIResource> StoreUpload(ovIResource* aFile, ovIResource* aMessage, PRInt64 aState,
                                  PRInt64 aProcessResult = -1);

std::string IdOf(ovIResource* aResource);
// The stored records, read anew from the file: (file id, state).
struct Record {
  std::string id;
  std::string fileId;
  PRInt64 state;
  PRInt64 processResult;
};
std::vector<Record> StoredUploads();
const Record* FindRecord(const std::vector<Record>& aRecords, const std::string& aFileId);

}  // namespace uploadtest

#endif  // OV_TESTS_EXTERNALSTORAGE_SRC_QUEUETESTSUPPORT_H_
