/*
 * Writes File resources and ExternalSource children straight into the test store, then reads them
 * back by two routes. Find goes through the external sources manager and turns what it gets into
 * SourceText values; StoredSourceCount counts the raw metadata children and bypasses the manager.
 * OpenStoreAndNss has to run before the other helpers, because they work on the store that
 * PeerStore opens. Problems inside a helper are recorded as googletest failures while the helper
 * still returns, so callers check the returned pointer before going on.
 */
#include "ExternalStorageStore.h"

#include <gtest/gtest.h>

#include "PeerStoreFixture.h"
#include "nsComponentManagerUtils.h"
#include "nsISimpleEnumerator.h"
#include "nsServiceManagerUtils.h"
#include "ovIBase64Utils.h"
#include "ovIResourceDesc.h"
#include "ovISymetricKey.h"
#include "ovModuleTestSupport.h"

#include <cstdlib>

#include "nsNSSComponent.h"

namespace extstoragetest {

using peertest::PeerStore;

namespace {
// Also serves as the "already open" flag. It stays null if the service lookup fails, so the next
// OpenStoreAndNss tries again.
nsCOMPtr<nsISupports> sPsm;
}  // namespace

void OpenStoreAndNss() {
  PeerStore::Open();
  // Only the certutil run and the service lookup are skipped on later calls; PeerStore::Open runs
  // on each one.
  if (sPsm) return;
  const std::string profile = ovtest::ModuleEnvironment::Runtime().Profile();
  // Runs before the PSM service is requested below, so the empty key database is already in the
  // profile by then.
  const std::string command = "certutil -N --empty-password -d sql:" + profile + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  nsresult rv;
  sPsm = do_GetService(NS_PSM_CONTRACTID, &rv);
  ASSERT_EQ(rv, NS_OK);
}

void ReleaseStoreAndNss() {
  PeerStore::Release();
  sPsm = nullptr;
}

nsCOMPtr<ovIResource> StoreFile(const char* aHash, PRInt64 aSize) {
  nsCOMPtr<ovIResource> file = PeerStore::Make("File");
  if (!file) return file;
  EXPECT_EQ(file->SetProperty(nsCString("Name"), nsCString("report.pdf")), NS_OK);
  EXPECT_EQ(file->SetProperty(nsCString("MimeType"), nsCString("application/pdf")), NS_OK);
  EXPECT_EQ(file->SetInt64Property(nsCString("Size"), aSize), NS_OK);
  // A null hash leaves the property off the record instead of storing an empty text.
  if (aHash) {
    EXPECT_EQ(file->SetProperty(nsCString("Hash"), nsCString(aHash)), NS_OK);
  }
  EXPECT_EQ(PeerStore::Source()->Persist(file), NS_OK);
  return file;
}

nsCOMPtr<ovIResource> StoreSource(ovIResource* aFile, const char* aType, const char* aUri, const char* aKey,
                                  const char* aIv) {
  // The child hangs off the file's metadata, where StoredSourceCount looks for it. The texts are
  // stored unchecked, which lets a test plant a key or vector that cannot be decoded.
  nsCOMPtr<ovIResource> metadata;
  EXPECT_EQ(aFile->GetMetadata(getter_AddRefs(metadata)), NS_OK);
  nsCOMPtr<ovIResource> child;
  if (!metadata) return child;
  EXPECT_EQ(metadata->CreateChild(nsCString(OV_RESOURCE_NS), nsCString("ExternalSource"), getter_AddRefs(child)),
            NS_OK);
  if (!child) return child;
  EXPECT_EQ(child->SetProperty(nsCString("Type"), nsCString(aType)), NS_OK);
  EXPECT_EQ(child->SetProperty(nsCString("Uri"), nsCString(aUri)), NS_OK);
  EXPECT_EQ(child->SetProperty(nsCString("SymKey"), nsCString(aKey)), NS_OK);
  EXPECT_EQ(child->SetProperty(nsCString("InitialVector"), nsCString(aIv)), NS_OK);
  return child;
}

SourceText Text(ovIExternalSource* aSource) {
  SourceText text;
  nsCString type, uri, key, iv;
  EXPECT_EQ(aSource->GetType(type), NS_OK);
  EXPECT_EQ(aSource->GetUri(uri), NS_OK);
  nsCOMPtr<ovISymetricKey> symKey;
  EXPECT_EQ(aSource->GetSymKey(getter_AddRefs(symKey)), NS_OK);
  // A source that answers NS_OK without a key yields empty mKey and mIv.
  if (symKey) {
    EXPECT_EQ(symKey->ExportKey(key), NS_OK);
    EXPECT_EQ(symKey->ExportIV(iv), NS_OK);
  }
  return {type.get(), uri.get(), key.get(), iv.get()};
}

std::vector<SourceText> Find(ovIResource* aFile, const char* aType, nsresult* aResult) {
  std::vector<SourceText> found;
  nsCOMPtr<ovIExternalSourcesManager> manager = do_GetService(OV_EXTERNALSOURCESMANAGER_CONTRACTID);
  EXPECT_TRUE(manager);
  if (!manager) return found;
  nsCOMPtr<nsISimpleEnumerator> sources;
  // An empty type lists sources of any type. aType itself must not be null, since its first
  // character is read.
  const nsresult rv = *aType ? manager->FindSources(nsCString(aType), aFile, getter_AddRefs(sources))
                             : manager->EnumerateSources(aFile, getter_AddRefs(sources));
  // Written before the failure check, so the caller sees the error code too. If the manager is
  // missing, the caller's value stays as it was.
  if (aResult) *aResult = rv;
  if (NS_FAILED(rv)) {
    EXPECT_FALSE(sources);
    return found;
  }
  PRBool more = PR_FALSE;
  while (sources && NS_SUCCEEDED(sources->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> item;
    EXPECT_EQ(sources->GetNext(getter_AddRefs(item)), NS_OK);
    nsCOMPtr<ovIExternalSource> source = do_QueryInterface(item);
    EXPECT_TRUE(source);
    if (source) found.push_back(Text(source));
  }
  return found;
}

int StoredSourceCount(ovIResource* aFile) {
  nsCOMPtr<ovIResource> metadata;
  EXPECT_EQ(aFile->GetMetadata(getter_AddRefs(metadata)), NS_OK);
  // The children are counted without being wrapped as sources, so one with an unreadable key still
  // counts.
  nsCOMPtr<nsISimpleEnumerator> children;
  EXPECT_EQ(metadata->GetChildren(nsCString(OV_RESOURCE_NS), nsCString("ExternalSource"), getter_AddRefs(children)),
            NS_OK);
  int count = 0;
  PRBool more = PR_FALSE;
  while (children && NS_SUCCEEDED(children->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> item;
    children->GetNext(getter_AddRefs(item));
    ++count;
  }
  return count;
}

std::string Base64Of(size_t aLength, char aByte) {
  nsCOMPtr<ovIBase64Utils> base64 = do_GetService(OV_BASE64UTILS_CONTRACTID);
  EXPECT_TRUE(base64);
  const std::string bytes(aLength, aByte);
  nsCString text;
  EXPECT_EQ(base64->Encode(reinterpret_cast<const PRUint8*>(bytes.data()), PRUint32(bytes.size()), PR_FALSE, text),
            NS_OK);
  // Padded, as keys travel and are stored.
  std::string padded = text.get();
  while (padded.size() % 4) padded += '=';
  // 32 bytes need 43 characters and one '=', 44 in all; 16 bytes need 22 and two, 24 in all. Text
  // that is already padded passes the loop unchanged.
  return padded;
}

}  // namespace extstoragetest
