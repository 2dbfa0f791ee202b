/*
 * Tests how extensions are registered and then found through the extension manager. Free functions
 * add and remove an extension by its ID; the manager turns that ID into an item with its version
 * and name, and into an install location that gives its directory. The last test follows the same
 * path through the product's own location component. Directories are copied on the way in and out,
 * while items are snapshots. The fixture starts a runtime without a host provider, so no provider
 * is passed in to name extensions.
 */
#include "nsExtensionManager.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIFile.h"
#include "nsILocalFile.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "nsXPCOM.h"
#include "ovILocation.h"

namespace {

const NS_ConvertASCIItoUTF16 kOther("other@example.org");
const NS_ConvertASCIItoUTF16 kProduct(OV_EXTENSION_ID);

// Needs a non-null file, because the pointer is used unchecked.
std::string PathOf(nsIFile* aFile) {
  nsCString path;
  EXPECT_EQ(aFile->GetNativePath(path), NS_OK);
  return std::string(path.View());
}

// Just names a path. The tests pass directories such as /opt/other without creating them.
nsCOMPtr<nsILocalFile> FileAt(const std::string& aPath) {
  nsCOMPtr<nsILocalFile> file;
  EXPECT_EQ(NS_NewNativeLocalFile(nsCString(aPath), PR_TRUE, getter_AddRefs(file)), NS_OK);
  return file;
}

class ExtensionTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(NS_InitXPCOM2(nullptr, nullptr, nullptr), NS_OK);
    nsresult rv;
    mManager = do_GetService(NS_EXTENSIONMANAGER_CONTRACTID, &rv);
    ASSERT_EQ(rv, NS_OK);
  }
  // Removes both IDs so that no test hands entries to the next. The results are ignored because a
  // test may have registered neither.
  void TearDown() override {
    NS_UnregisterExtension(kOther);
    NS_UnregisterExtension(kProduct);
    // The fixture object outlives TearDown, so the manager must be released by hand before the
    // shutdown.
    mManager = nullptr;
    EXPECT_EQ(NS_ShutdownXPCOM(nullptr), NS_OK);
  }
  nsCOMPtr<nsIExtensionManager> mManager;
};

TEST_F(ExtensionTest, UnknownItemsAreNotAvailable) {
  nsCOMPtr<nsIUpdateItem> item;
  nsCOMPtr<nsIInstallLocation> location;
  EXPECT_EQ(mManager->GetItemForID(kOther, getter_AddRefs(item)), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(mManager->GetInstallLocation(kOther, getter_AddRefs(location)), NS_ERROR_NOT_AVAILABLE);
  // A failed lookup must leave the caller's pointer null.
  EXPECT_FALSE(item);
  EXPECT_FALSE(location);
  EXPECT_EQ(NS_UnregisterExtension(kOther), NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<nsILocalFile> dir = FileAt("/opt/other");
  // Registration refuses a default-constructed ID and, on the next line, a null directory, each
  // with the same error.
  EXPECT_EQ(NS_RegisterExtension(nsString(), nsString(u"1"), nsString(u"x"), dir), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(NS_RegisterExtension(kOther, nsString(u"1"), nsString(u"x"), nullptr), NS_ERROR_INVALID_ARG);
}

TEST_F(ExtensionTest, ItemsAndLocationsOfRegisteredExtensions) {
  nsCOMPtr<nsILocalFile> dir = FileAt("/opt/other");
  ASSERT_EQ(NS_RegisterExtension(kOther, nsString(u"0.60"), nsString(u"Other"), dir), NS_OK);
  // The manager keeps its own copy of the directory.
  ASSERT_EQ(dir->AppendNative(nsCString("changed")), NS_OK);

  nsCOMPtr<nsIUpdateItem> item;
  ASSERT_EQ(mManager->GetItemForID(kOther, getter_AddRefs(item)), NS_OK);
  nsString text;
  item->GetId(text);
  EXPECT_EQ(text, kOther);
  item->GetVersion(text);
  EXPECT_EQ(text, nsString(u"0.60"));
  item->GetName(text);
  EXPECT_EQ(text, nsString(u"Other"));
  // The item's location key and the location's own name are the same constant, so one can be
  // matched with the other.
  item->GetInstallLocationKey(text);
  EXPECT_EQ(text, NS_ConvertASCIItoUTF16(NS_HOST_INSTALL_LOCATION));

  nsCOMPtr<nsIInstallLocation> location;
  ASSERT_EQ(mManager->GetInstallLocation(kOther, getter_AddRefs(location)), NS_OK);
  location->GetName(text);
  EXPECT_EQ(text, NS_ConvertASCIItoUTF16(NS_HOST_INSTALL_LOCATION));
  nsCOMPtr<nsIFile> first, second;
  ASSERT_EQ(location->GetItemLocation(kOther, getter_AddRefs(first)), NS_OK);
  EXPECT_EQ(PathOf(first), "/opt/other");
  // What a caller appends stays its own.
  ASSERT_EQ(first->AppendNative(nsCString("certificates")), NS_OK);
  ASSERT_EQ(location->GetItemLocation(kOther, getter_AddRefs(second)), NS_OK);
  EXPECT_EQ(PathOf(second), "/opt/other");

  // Registering again replaces; an item handed out earlier is a snapshot.
  ASSERT_EQ(NS_RegisterExtension(kOther, nsString(u"0.61"), nsString(u"Other"), FileAt("/srv/other")), NS_OK);
  item->GetVersion(text);
  EXPECT_EQ(text, nsString(u"0.60"));
  ASSERT_EQ(mManager->GetItemForID(kOther, getter_AddRefs(item)), NS_OK);
  item->GetVersion(text);
  EXPECT_EQ(text, nsString(u"0.61"));
  // This location was fetched before the second registration, yet it gives the new directory. It
  // looks the extension up at call time, unlike the item, which kept 0.60.
  ASSERT_EQ(location->GetItemLocation(kOther, getter_AddRefs(second)), NS_OK);
  EXPECT_EQ(PathOf(second), "/srv/other");

  ASSERT_EQ(NS_UnregisterExtension(kOther), NS_OK);
  // The location object survives the removal, but it no longer finds the extension.
  EXPECT_EQ(location->GetItemLocation(kOther, getter_AddRefs(second)), NS_ERROR_NOT_AVAILABLE);
}

// The component knows its ID from the start, but has a directory only once that ID is registered.
TEST_F(ExtensionTest, LocationGivesTheProductsExtensionDirectory) {
  nsresult rv;
  nsCOMPtr<ovILocation> location = do_CreateInstance(OV_LOCATION_CONTRACTID, &rv);
  ASSERT_EQ(rv, NS_OK);
  nsString id;
  ASSERT_EQ(location->GetExtensionID(id), NS_OK);
  EXPECT_EQ(id, kProduct);
  nsCOMPtr<nsIFile> dir;
  EXPECT_EQ(location->GetExtensionDirectory(getter_AddRefs(dir)), NS_ERROR_NOT_AVAILABLE);
  EXPECT_FALSE(dir);

  // The repository's extension directory, as the host registers it.
  ASSERT_EQ(NS_RegisterExtension(kProduct, nsString(u"0.60"), nsString(u"Ovelandi"), FileAt(OV_EXTENSION_DIR)),
            NS_OK);
  // The same object failed a moment ago, so the failure must not have been remembered.
  ASSERT_EQ(location->GetExtensionDirectory(getter_AddRefs(dir)), NS_OK);
  // Compared as text, so OV_EXTENSION_DIR must be spelled exactly as GetNativePath returns it.
  EXPECT_EQ(PathOf(dir), OV_EXTENSION_DIR);
  // The file has to exist in the extension directory, or the checks below fail.
  ASSERT_EQ(dir->AppendNative(nsCString("mimetypes.txt")), NS_OK);
  PRBool exists = PR_FALSE;
  ASSERT_EQ(dir->Exists(&exists), NS_OK);
  EXPECT_TRUE(exists);
  // Asks the standard library as well, so the result does not rest on nsIFile alone.
  EXPECT_TRUE(std::filesystem::exists(PathOf(dir)));
  // The next caller gets the directory again, not the file appended above.
  nsCOMPtr<nsIFile> again;
  ASSERT_EQ(location->GetExtensionDirectory(getter_AddRefs(again)), NS_OK);
  EXPECT_EQ(PathOf(again), OV_EXTENSION_DIR);
}

}  // namespace
