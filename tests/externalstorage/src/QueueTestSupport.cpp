/*
 * Builds the records an upload queue works from (files, folders, messages and uploads) in the test
 * store, and reads upload records back as plain structs. The records name each other by id text,
 * so a test makes the files and peers first and passes them to the functions that refer to them.
 * The Store functions return null when PeerStore::Make gives nothing; other failures are only
 * recorded, and the resource is still returned. StoredUploads runs a new query on each call, so
 * its result is a snapshot that later changes in the store do not touch.
 */
#include "QueueTestSupport.h"

#include <gtest/gtest.h>

#include "PeerStoreFixture.h"
#include "nsISimpleEnumerator.h"
#include "nsServiceManagerUtils.h"
#include "ovIResourceDesc.h"
#include "ovIResourceDescManager.h"
#include "ovIResourceQuery.h"
#include "ovIResourceValueEditor.h"
#include "resource/src/ovResourceQuery.h"

namespace uploadtest {

using peertest::PeerStore;

// A null resource gives an empty id, so StoreUpload can be called without a file or message and
// then stores an empty reference.
std::string IdOf(ovIResource* aResource) {
  nsCString id;
  if (aResource) aResource->GetId(id);
  return id.get();
}

nsCOMPtr<ovIResource> StoreFile(const char* aName, PRInt64 aSize) {
  nsCOMPtr<ovIResource> file = PeerStore::Make("File");
  EXPECT_TRUE(file);
  if (!file) return file;
  EXPECT_EQ(file->SetProperty(nsCString("Name"), nsCString(aName)), NS_OK);
  EXPECT_EQ(file->SetInt64Property(nsCString("Size"), aSize), NS_OK);
  EXPECT_EQ(PeerStore::Source()->Persist(file), NS_OK);
  return file;
}

namespace {

// The ids are added in the order of aItems. A failed assertion leaves only this function: the
// remaining items are not added, but the caller carries on and returns its resource.
void AddItems(ovIResource* aList, const std::vector<nsCOMPtr<ovIResource>>& aItems) {
  nsCOMPtr<ovIResourceValueEditor> items;
  ASSERT_EQ(aList->GetPropertyEditor(nsCString("Item"), getter_AddRefs(items)), NS_OK);
  for (const auto& item : aItems) ASSERT_EQ(items->AddValue(nsCString(IdOf(item).c_str())), NS_OK);
}

}  // namespace

nsCOMPtr<ovIResource> StoreFolder(const char* aName, const std::vector<nsCOMPtr<ovIResource>>& aItems) {
  nsCOMPtr<ovIResource> folder = PeerStore::Make("FileList");
  EXPECT_TRUE(folder);
  if (!folder) return folder;
  EXPECT_EQ(folder->SetProperty(nsCString("Name"), nsCString(aName)), NS_OK);
  EXPECT_EQ(PeerStore::Source()->Persist(folder), NS_OK);
  // Items are added after Persist, through an editor on a resource the store already holds.
  AddItems(folder, aItems);
  return folder;
}

nsCOMPtr<ovIResource> StoreMessage(const std::vector<nsCOMPtr<ovIResource>>& aItems,
                                   const std::vector<nsCOMPtr<ovIResource>>& aPeers) {
  nsCOMPtr<ovIResource> message = PeerStore::Make("Message");
  EXPECT_TRUE(message);
  if (!message) return message;
  EXPECT_EQ(message->SetProperty(nsCString("Subject"), nsCString("files")), NS_OK);
  EXPECT_EQ(PeerStore::Source()->Persist(message), NS_OK);
  nsCOMPtr<ovIResource> attachments;
  // The items belong to this child and not to the message itself, while the peers go on the
  // metadata. A reader of the record has to look in both places.
  EXPECT_EQ(message->CreateChild(nsCString(OV_RESOURCE_NS), nsCString("Attachments"), getter_AddRefs(attachments)),
            NS_OK);
  if (attachments) AddItems(attachments, aItems);
  nsCOMPtr<ovIResource> metadata;
  EXPECT_EQ(message->GetMetadata(getter_AddRefs(metadata)), NS_OK);
  if (metadata) {
    // One "Share" value is added per peer, so two peers give two values of the same property.
    for (const auto& peer : aPeers)
      EXPECT_EQ(PeerStore::Source()->AddValue(metadata, nsCString("Share"), nsCString(IdOf(peer).c_str())), NS_OK);
  }
  return message;
}

nsCOMPtr<ovIResource> StoreUpload(ovIResource* aFile, ovIResource* aMessage, PRInt64 aState,
                                  PRInt64 aProcessResult) {
  nsCOMPtr<ovIResource> upload = PeerStore::Make("ExternalStorageUpload");
  EXPECT_TRUE(upload);
  if (!upload) return upload;
  EXPECT_EQ(upload->SetProperty(nsCString("Type"), nsCString("s3")), NS_OK);
  EXPECT_EQ(upload->SetProperty(nsCString("FileResourceID"), nsCString(IdOf(aFile).c_str())), NS_OK);
  EXPECT_EQ(upload->SetProperty(nsCString("MessageResourceID"), nsCString(IdOf(aMessage).c_str())), NS_OK);
  EXPECT_EQ(upload->SetInt64Property(nsCString("State"), aState), NS_OK);
  // A negative value means "no result yet" and leaves the property off. Zero is a real result, the
  // value of NS_OK, and is stored.
  if (aProcessResult >= 0) {
    EXPECT_EQ(upload->SetInt64Property(nsCString("ProcessResult"), aProcessResult), NS_OK);
  }
  EXPECT_EQ(PeerStore::Source()->Persist(upload), NS_OK);
  return upload;
}

std::vector<Record> StoredUploads() {
  std::vector<Record> records;
  nsCOMPtr<ovIResourceDescManager> manager = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID);
  nsCOMPtr<ovIResourceQuery> query;
  nsCOMPtr<ovIQueryClause> root;
  // Nothing is added to the root clause, so the query selects by resource type alone.
  EXPECT_EQ(OV_NewResourceQueryOfType(manager, nsCString("ExternalStorageUpload"), getter_AddRefs(query),
                                      getter_AddRefs(root)),
            NS_OK);
  if (!query) return records;
  nsCOMPtr<nsISimpleEnumerator> all;
  EXPECT_EQ(PeerStore::Database()->ExecuteQuery(query, getter_AddRefs(all)), NS_OK);
  PRBool more = PR_FALSE;
  while (all && NS_SUCCEEDED(all->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    all->GetNext(getter_AddRefs(next));
    nsCOMPtr<ovIResource> upload = do_QueryInterface(next);
    if (!upload) continue;
    Record record;
    record.id = IdOf(upload);
    nsCString fileId;
    upload->GetProperty(nsCString("FileResourceID"), fileId);
    record.fileId = fileId.get();
    // Record has no default values, so both numbers are set to -1 before the store is asked for
    // them.
    record.state = -1;
    upload->GetInt64Property(nsCString("State"), &record.state);
    PRBool has = PR_FALSE;
    // Asking first keeps a missing result apart from a stored zero: an upload made with the
    // default argument reads back as -1, one made with 0 reads back as 0.
    upload->HasProperty(nsCString("ProcessResult"), &has);
    record.processResult = -1;
    if (has) upload->GetInt64Property(nsCString("ProcessResult"), &record.processResult);
    records.push_back(record);
  }
  return records;
}

// The pointer leads into aRecords, so the caller must keep that vector alive and unchanged while
// using it. When several uploads name the same file, the first in the vector is returned.
const Record* FindRecord(const std::vector<Record>& aRecords, const std::string& aFileId) {
  for (const Record& record : aRecords)
    if (record.fileId == aFileId) return &record;
  return nullptr;
}

}  // namespace uploadtest
