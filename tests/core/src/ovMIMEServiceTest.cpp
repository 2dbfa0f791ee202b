/*
 * Checks a service that turns file extensions into MIME types, and types back into extensions,
 * using rows read from a table file. Most tests write that file into a temporary directory,
 * register the directory as the extension and then send the service "app-startup", the
 * notification on which it reads the rows. Lookups by extension, URL, file or type then run
 * against the table held in memory. The order matters: before that notification lookups report
 * that nothing was loaded, and a failed read still leaves an empty table that can be queried. The
 * registration test also drives the service through XPCOM, from its category entry to the content
 * type of a file channel.
 */
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FilesTestSupport.h"
#include "core/src/ovMIMEService.h"
#include "nsComponentManagerUtils.h"
#include "nsIChannel.h"
#include "nsICategoryManager.h"
#include "nsIComponentManager.h"
#include "nsIComponentRegistrar.h"
#include "nsIGenericFactory.h"
#include "nsMemory.h"
#include "nsNetUtil.h"
#include "nsServiceManagerUtils.h"
#include "nsXPCOM.h"

using filestest::LocalFile;
using filestest::TempDir;

namespace {

// The two refusals are kept apart on purpose: this one means no load has been attempted yet, the
// other that a table exists but holds no matching row.
constexpr nsresult kNotInitialized = NS_ERROR_NOT_INITIALIZED;
constexpr nsresult kNotAvailable = NS_ERROR_NOT_AVAILABLE;

// A service that has read aTable as its extension's mimetypes.txt.
nsRefPtr<ovMIMEService> LoadedService(const TempDir& aExtension, const std::string& aTable,
                                      nsresult* aLoadResult = nullptr) {
  // File and registration must both be in place before Observe runs, because the read happens
  // inside that call and its result is what Observe returns.
  filestest::WriteFile(aExtension / OV_MIMETYPES_FILE, aTable);
  filestest::RegisterExtension(aExtension.Path(), "1.0");
  nsRefPtr<ovMIMEService> service = new ovMIMEService();
  nsresult rv = service->Observe(nullptr, "app-startup", nullptr);
  // The load result is handed back rather than asserted here, so a caller can stop its own test on
  // failure. Callers that leave it out notice a failed load through their lookups instead.
  if (aLoadResult) *aLoadResult = rv;
  return service;
}

// One expected lookup. The type stays null in rows that expect a failure, which is why it may only
// be compared after a success.
struct Lookup {
  const char* asked;
  nsresult result;
  const char* type;  // when found
};

void ExpectLookups(ovMIMEService* aService, const std::vector<Lookup>& aLookups) {
  for (const Lookup& lookup : aLookups) {
    nsCString type;
    EXPECT_EQ(aService->GetTypeFromExtension(nsCString(lookup.asked), type), lookup.result) << lookup.asked;
    // Without this guard a not-found row would compare the string buffer with a null pointer,
    // which EXPECT_STREQ counts as a mismatch.
    if (lookup.result == NS_OK) { EXPECT_STREQ(type.get(), lookup.type) << lookup.asked; }
  }
}

// Each row of the table a separate case: the rows of the file, as they are
// split, and what a lookup then gives.
const char kTable[] =
    "jpg, image/jpeg\n"
    "PNG, image/png\n"
    "tar.gz, application/x-compressed-tar\n"
    "gz, application/x-gzip\n"
    "a, b, c\n"
    "comma,image/x-comma\n"
    "dangling, \n"
    ", text/x-no-extension\n"
    "crlf, text/x-crlf\r\n"
    "dup, text/x-first\n"
    "dup, text/x-second\n"
    "last, text/x-last";  // no final line break

TEST(MIMEServiceTest, TableRowsAsLookedUpByExtension) {
  TempDir extension;
  // Starts as a failure so that the assertion below passes only if the helper really stored a
  // result.
  nsresult loaded = NS_ERROR_FAILURE;
  nsRefPtr<ovMIMEService> service = LoadedService(extension, kTable, &loaded);
  ASSERT_EQ(loaded, NS_OK);
  // An extension lookup takes the whole string as the key and does not fall back to shorter
  // endings, so ".jpg" finds nothing although "jpg" has a row. The row ", text/x-no-extension"
  // splits at position 0 and is therefore stored under the empty extension. Of the two "dup" rows
  // the later one wins, and the carriage return of the "crlf" row does not become part of its
  // type.
  ExpectLookups(service, {
                             {"jpg", NS_OK, "image/jpeg"},
                             // Case-insensitive both ways: lookups and rows.
                             {"JPG", NS_OK, "image/jpeg"},
                             {"Jpg", NS_OK, "image/jpeg"},
                             {"png", NS_OK, "image/png"},
                             {"PNG", NS_OK, "image/png"},
                             {"tar.gz", NS_OK, "application/x-compressed-tar"},
                             {"TAR.GZ", NS_OK, "application/x-compressed-tar"},
                             {"gz", NS_OK, "application/x-gzip"},
                             // Split at the first ", " only.
                             {"a", NS_OK, "b, c"},
                             {"a, b", kNotAvailable, nullptr},
                             // A comma without its space, or nothing after it: skipped.
                             {"comma", kNotAvailable, nullptr},
                             {"comma,image/x-comma", kNotAvailable, nullptr},
                             {"dangling", kNotAvailable, nullptr},
                             {"", NS_OK, "text/x-no-extension"},
                             {"crlf", NS_OK, "text/x-crlf"},
                             {"dup", NS_OK, "text/x-second"},
                             {"last", NS_OK, "text/x-last"},
                             {"unknown", kNotAvailable, nullptr},
                             {".jpg", kNotAvailable, nullptr},
                         });
}

// A URL by the extension of its file name, whatever its scheme.
TEST(MIMEServiceTest, URLsAreLookedUpByTheirFileExtension) {
  TempDir extension;
  nsresult loaded = NS_ERROR_FAILURE;
  nsRefPtr<ovMIMEService> service = LoadedService(extension, kTable, &loaded);
  ASSERT_EQ(loaded, NS_OK);
  // Query and fragment play no part: "photo.jpg?size=2#top" is looked up as "jpg". A URL without
  // an extension is not available even though the table has a row for the empty extension, whereas
  // a file named "README" does get that row.
  const struct {
    const char* uri;
    nsresult result;
    const char* type;
  } cases[] = {
      {"chrome://ovelandi/skin/mail/box1.PNG", NS_OK, "image/png"},
      {"file:///tmp/photo.jpg", NS_OK, "image/jpeg"},
      {"http://example.org/a/photo.jpg?size=2#top", NS_OK, "image/jpeg"},
      {"http://example.org/archive.gz", NS_OK, "application/x-gzip"},
      {"http://example.org/dir/", kNotAvailable, nullptr},
      {"http://example.org/readme", kNotAvailable, nullptr},
      {"http://example.org/file.unknown", kNotAvailable, nullptr},
  };
  for (const auto& c : cases) {
    nsCOMPtr<nsIURI> uri;
    // Stops at a URL that does not parse, since going on with a null URI would test the null check
    // instead of the lookup.
    ASSERT_EQ(NS_NewURI(getter_AddRefs(uri), nsCString(c.uri)), NS_OK) << c.uri;
    nsCString type;
    EXPECT_EQ(service->GetTypeFromURI(uri, type), c.result) << c.uri;
    if (c.result == NS_OK) { EXPECT_STREQ(type.get(), c.type) << c.uri; }
  }
  nsCString type;
  // The error for a null argument differs between the entry points: this one gives
  // NS_ERROR_NULL_POINTER, GetTypeFromFile gives NS_ERROR_UNEXPECTED.
  EXPECT_EQ(service->GetTypeFromURI(nullptr, type), NS_ERROR_NULL_POINTER);
}

TEST(MIMEServiceTest, FilesAreLookedUpByTheirLongestKnownExtension) {
  TempDir extension;
  nsRefPtr<ovMIMEService> service = LoadedService(extension, kTable);
  // For "x.y.tar.gz" there is no row "y.tar.gz", but "tar.gz" has one and is preferred to the
  // shorter "gz". The match has to reach the end of the name, so the "gz" inside
  // "archive.gz.unknown" does not count. An empty base name is accepted, as ".png" shows.
  struct Case {
    const char* leaf;
    nsresult result;
    const char* type;
  } cases[] = {
      {"photo.jpg", NS_OK, "image/jpeg"},
      {"PHOTO.JPG", NS_OK, "image/jpeg"},
      {"photo.2007.jpg", NS_OK, "image/jpeg"},
      {"backup.tar.gz", NS_OK, "application/x-compressed-tar"},
      {"backup.TAR.gz", NS_OK, "application/x-compressed-tar"},
      {"notes.gz", NS_OK, "application/x-gzip"},
      {"x.y.tar.gz", NS_OK, "application/x-compressed-tar"},
      {"tar.gz", NS_OK, "application/x-gzip"},  // "tar" is the base name
      {".png", NS_OK, "image/png"},
      {"README", NS_OK, "text/x-no-extension"},
      {"file.unknown", kNotAvailable, nullptr},
      {"archive.gz.unknown", kNotAvailable, nullptr},
  };
  for (const Case& c : cases) {
    // None of these files is written to disk; the name alone decides the type.
    nsCOMPtr<nsILocalFile> file = LocalFile(extension / c.leaf);
    nsCString type;
    EXPECT_EQ(service->GetTypeFromFile(file, type), c.result) << c.leaf;
    if (c.result == NS_OK) { EXPECT_STREQ(type.get(), c.type) << c.leaf; }
  }
  nsCString type;
  EXPECT_EQ(service->GetTypeFromFile(nullptr, type), NS_ERROR_UNEXPECTED);
}

TEST(MIMEServiceTest, LookupsBeforeAppStartupAreNotInitialized) {
  TempDir extension;
  // Table and registration are ready from the start, so the missing notification is the one thing
  // that can make the first lookups fail.
  filestest::WriteFile(extension / OV_MIMETYPES_FILE, kTable);
  filestest::RegisterExtension(extension.Path(), "1.0");
  nsRefPtr<ovMIMEService> service = new ovMIMEService();
  nsCString type;
  EXPECT_EQ(service->GetTypeFromExtension(NS_LITERAL_CSTRING("jpg"), type), kNotInitialized);
  EXPECT_EQ(service->GetTypeFromFile(LocalFile(extension / "a.jpg"), type), kNotInitialized);
  // Other topics do not load the table.
  EXPECT_EQ(service->Observe(nullptr, "xpcom-startup", nullptr), NS_OK);
  // Asked again on the same instance, to show that the other topic was accepted with NS_OK and yet
  // changed nothing.
  EXPECT_EQ(service->GetTypeFromExtension(NS_LITERAL_CSTRING("jpg"), type), kNotInitialized);
  EXPECT_EQ(service->Observe(nullptr, "app-startup", nullptr), NS_OK);
  EXPECT_EQ(service->GetTypeFromExtension(NS_LITERAL_CSTRING("jpg"), type), NS_OK);
  EXPECT_STREQ(type.get(), "image/jpeg");
}

TEST(MIMEServiceTest, TablesThatCannotBeReadLeaveTheServiceEmpty) {
  // The flags describe what lies at the table's path: nothing, a directory or an empty file. No
  // case sets both writeTable and tableIsDirectory, as both would claim the same path.
  struct Case {
    const char* name;
    bool registerExtension;
    bool writeTable;
    bool tableIsDirectory;
    nsresult loadResult;
  } cases[] = {
      {"no table file", true, false, false, NS_ERROR_FILE_NOT_FOUND},
      {"table is a directory", true, false, true, NS_ERROR_FILE_IS_DIRECTORY},
      {"extension not registered", false, false, false, NS_ERROR_NOT_AVAILABLE},
      {"empty table", true, true, false, NS_OK},
  };
  for (const Case& c : cases) {
    TempDir extension;
    // A registration outlasts the test that made it, so each round starts by dropping it.
    // Otherwise the "extension not registered" case would still see the directory of an earlier
    // round.
    filestest::UnregisterExtension();
    if (c.registerExtension) filestest::RegisterExtension(extension.Path(), "1.0");
    if (c.writeTable) filestest::WriteFile(extension / OV_MIMETYPES_FILE, "");
    if (c.tableIsDirectory) filestest::MakeDirectory(extension / OV_MIMETYPES_FILE);
    nsRefPtr<ovMIMEService> service = new ovMIMEService();
    // Observe passes the read error on to its caller, but the service is usable afterwards, as the
    // lookup below shows.
    EXPECT_EQ(service->Observe(nullptr, "app-startup", nullptr), c.loadResult) << c.name;
    nsCString type;
    // Built, but empty: lookups find nothing rather than failing as unread.
    EXPECT_EQ(service->GetTypeFromExtension(NS_LITERAL_CSTRING("jpg"), type), kNotAvailable) << c.name;
  }
}

TEST(MIMEServiceTest, ASecondAppStartupReadsIntoTheSameTable) {
  TempDir extension;
  nsRefPtr<ovMIMEService> service = LoadedService(extension, "jpg, image/jpeg\nold, text/x-old\n");
  filestest::WriteFile(extension / OV_MIMETYPES_FILE, "jpg, image/pjpeg\nnew, text/x-new\n");
  ASSERT_EQ(service->Observe(nullptr, "app-startup", nullptr), NS_OK);
  // The second read merges instead of starting afresh: "jpg" takes the later type, "old" survives
  // although the second text does not mention it, and "new" is added.
  ExpectLookups(service, {{"jpg", NS_OK, "image/pjpeg"}, {"old", NS_OK, "text/x-old"}, {"new", NS_OK, "text/x-new"}});
}

TEST(MIMEServiceTest, LongLinesAndManyRows) {
  TempDir extension;
  std::string table;
  for (int i = 0; i < 2000; ++i) table += "ext" + std::to_string(i) + ", type/" + std::to_string(i) + "\n";
  // A type of 10,000 characters has to come back whole, so rows may not be cut at some fixed line
  // length. Its row follows the 2000 short ones, which also shows that reading goes on to the end
  // of a large table.
  const std::string longType(10000, 'x');
  table += "long, " + longType + "\n";
  nsRefPtr<ovMIMEService> service = LoadedService(extension, table);
  // Samples the first, a middle and the last of the numbered rows.
  for (int i : {0, 999, 1999}) {
    nsCString type;
    ASSERT_EQ(service->GetTypeFromExtension(nsCString(("ext" + std::to_string(i)).c_str()), type), NS_OK);
    EXPECT_EQ(std::string(type.get()), "type/" + std::to_string(i));
  }
  nsCString type;
  ASSERT_EQ(service->GetTypeFromExtension(NS_LITERAL_CSTRING("long"), type), NS_OK);
  EXPECT_EQ(std::string(type.get()), longType);
}

// The table that ships with the extension: every row is well formed, so
// each one is found again under its own extension.
TEST(MIMEServiceTest, TheShippedTableReadsWhole) {
  const std::string path = std::string(OV_EXTENSION_DIR) + "/" + OV_MIMETYPES_FILE;
  // The test reads the file on its own as well, so that it has a list of rows to hold against what
  // the service loaded. Binary mode keeps the line endings as they are on disk.
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in.good()) << path;
  std::stringstream content;
  content << in.rdbuf();
  ASSERT_EQ(content.str().back(), '\n') << "rows are read one per line";
  filestest::RegisterExtension(OV_EXTENSION_DIR, "1.0");
  nsRefPtr<ovMIMEService> service = new ovMIMEService();
  ASSERT_EQ(service->Observe(nullptr, "app-startup", nullptr), NS_OK);

  std::string line;
  int rows = 0;
  while (std::getline(content, line)) {
    // The same split the service makes: in "jpg, image/jpeg" the separator is found at 3, which
    // leaves "jpg" as the extension.
    size_t split = line.find(", ");
    ASSERT_NE(split, std::string::npos) << "malformed row: " << line;
    std::string extension = line.substr(0, split);
    // Lookups ignore case, so a row in capitals would be found all the same; only this check on
    // the text keeps the file in lower case.
    for (char c : extension) EXPECT_FALSE(c >= 'A' && c <= 'Z') << "row written in capitals: " << line;
    nsCString type;
    // Only success is checked here, not which type comes back.
    ASSERT_EQ(service->GetTypeFromExtension(nsCString(extension.c_str()), type), NS_OK) << line;
    ++rows;
  }
  // A lower bound, so that the loop cannot pass by having seen hardly any rows.
  EXPECT_GT(rows, 20);
  nsCString type;
  EXPECT_EQ(service->GetTypeFromFile(LocalFile("/data/Holiday.JPG"), type), NS_OK);
  EXPECT_STREQ(type.get(), "image/jpeg");
}

// The row's hooks, as the module's registration runs them: the category
// entry that makes it a service at "app-startup", and the platform contract
// under which the file channel finds it.
TEST(MIMEServiceTest, RegistrationMakesItTheFileChannelsMIMEService) {
  // The hooks are called by hand with this row. Its class ID is what the platform contract is
  // later expected to name.
  static const nsModuleComponentInfo kRow = {"ovMIMEService", OV_MIMESERVICE_CID, OV_MIMESERVICE_CONTRACTID,
                                             nullptr, ovMIMEService::RegisterSelf, ovMIMEService::UnregisterSelf};
  nsCOMPtr<nsIComponentManager> manager;
  ASSERT_EQ(NS_GetComponentManager(getter_AddRefs(manager)), NS_OK);
  nsCOMPtr<nsIComponentRegistrar> registrar = do_QueryInterface(manager);
  ASSERT_TRUE(registrar);
  // Starts as true so that the check below holds only if the registrar really answered. The
  // contract has to be free at this point, because whoever registers first keeps it.
  PRBool taken = PR_TRUE;
  ASSERT_EQ(registrar->IsContractIDRegistered(NS_MIMESERVICE_CONTRACTID, &taken), NS_OK);
  ASSERT_FALSE(taken);

  ASSERT_EQ(ovMIMEService::RegisterSelf(manager, nullptr, nullptr, nullptr, &kRow), NS_OK);
  nsCOMPtr<nsICategoryManager> categories = do_GetService(NS_CATEGORYMANAGER_CONTRACTID);
  ASSERT_TRUE(categories);
  char* value = nullptr;
  // The "service," prefix makes XPCOM fetch the shared service at startup instead of creating a
  // separate instance, so the object that loads the table is the one later callers get. The
  // returned string belongs to the caller, hence the Free below.
  ASSERT_EQ(categories->GetCategoryEntry("app-startup", "ovMIMEService", &value), NS_OK);
  EXPECT_STREQ(value, "service,@ovelandi/core/mime-service;1");
  nsMemory::Free(value);

  // One service behind both contracts.
  nsCOMPtr<nsIMIMEService> own = do_GetService(OV_MIMESERVICE_CONTRACTID);
  nsCOMPtr<nsIMIMEService> platform = do_GetService(NS_MIMESERVICE_CONTRACTID);
  ASSERT_TRUE(own);
  // Pointer identity matters because the table lives in the instance: a second object behind the
  // platform contract would not have received the notification and would answer that it is not
  // initialized.
  EXPECT_EQ(own.get(), platform.get());

  // A second MIME service registering later leaves the platform contract
  // with the first.
  static const nsModuleComponentInfo kOther = {"other MIME service",
                                               {0x1f0e6b7a, 0x3c44, 0x4e2b, {0x9d, 0x51, 0x2a, 0x6c, 0x70, 0x18, 0xe4, 0x93}},
                                               "@ovelandi/test/other-mime;1", nullptr, nullptr, nullptr};
  // Losing the platform contract is not an error for the later row: its registration still returns
  // NS_OK.
  EXPECT_EQ(ovMIMEService::RegisterSelf(manager, nullptr, nullptr, nullptr, &kOther), NS_OK);
  nsCID* named = nullptr;
  ASSERT_EQ(registrar->ContractIDToCID(NS_MIMESERVICE_CONTRACTID, &named), NS_OK);
  EXPECT_TRUE(named->Equals(kRow.mCID));
  nsMemory::Free(named);

  // The file channel's content type now comes from the loaded table.
  TempDir extension;
  filestest::WriteFile(extension / OV_MIMETYPES_FILE, "png, image/png\n");
  // The content is plain text and the name ends in capitals, so "image/png" can only come from
  // looking up the extension, not from the bytes.
  filestest::WriteFile(extension / "picture.PNG", "not really a picture");
  filestest::RegisterExtension(extension.Path(), "1.0");
  // The notification goes to the object fetched through the service's own contract; the channel,
  // which asks under the platform contract, sees the table because both are one object.
  nsCOMPtr<nsIObserver> observer = do_QueryInterface(own);
  ASSERT_EQ(observer->Observe(nullptr, "app-startup", nullptr), NS_OK);
  nsCOMPtr<nsIURI> uri;
  ASSERT_EQ(NS_NewFileURI(getter_AddRefs(uri), LocalFile(extension / "picture.PNG")), NS_OK);
  nsCOMPtr<nsIChannel> channel;
  ASSERT_EQ(NS_NewChannel(getter_AddRefs(channel), uri), NS_OK);
  nsCOMPtr<nsIInputStream> stream;
  // The stream is opened before the type is asked for, as a channel settles its content type in
  // opening.
  ASSERT_EQ(channel->Open(getter_AddRefs(stream)), NS_OK);
  nsCString contentType;
  ASSERT_EQ(channel->GetContentType(contentType), NS_OK);
  EXPECT_STREQ(contentType.get(), "image/png");
  stream->Close();

  ASSERT_EQ(ovMIMEService::UnregisterSelf(manager, nullptr, nullptr, &kRow), NS_OK);
  // The earlier string has been freed, so the pointer is cleared before it is passed as an out
  // parameter again.
  value = nullptr;
  EXPECT_EQ(categories->GetCategoryEntry("app-startup", "ovMIMEService", &value), NS_ERROR_NOT_AVAILABLE);
}

TEST(MIMEServiceTest, UnsupportedOperations) {
  nsRefPtr<ovMIMEService> service = new ovMIMEService();
  // No "app-startup" was sent and the out pointer is null, yet the answer is "not implemented":
  // the refusal depends neither on a loaded table nor on the arguments.
  EXPECT_EQ(service->GetFromTypeAndExtension(NS_LITERAL_CSTRING("a/b"), NS_LITERAL_CSTRING("b"), nullptr),
            NS_ERROR_NOT_IMPLEMENTED);
}

// The extension a download of a type is named with: the table's first row
// that gives the type, whatever the caller's own extension.
TEST(MIMEServiceTest, PrimaryExtensionIsTheFirstRowOfTheType) {
  TempDir extension;
  nsRefPtr<ovMIMEService> unread = new ovMIMEService();
  nsCString out;
  // Searching by type needs the table just as searching by extension does, and reports the same
  // error before it has been read.
  EXPECT_EQ(unread->GetPrimaryExtension(NS_LITERAL_CSTRING("image/jpeg"), nsCString(), out), kNotInitialized);

  // The shared table ends without a line break, so one is added first. Without it the last row
  // would run into the next as "last, text/x-lastjpeg, image/jpeg", giving "last" a wrong type and
  // losing the "jpeg" row.
  nsRefPtr<ovMIMEService> service = LoadedService(extension, std::string(kTable) + "\n" +
                                                                 "jpeg, image/jpeg\n"
                                                                 "JPE, Image/JPEG\n"
                                                                 "moved, text/x-before\n"
                                                                 "kept, text/x-before\n"
                                                                 "moved, text/x-after\n");
  // The answer follows the final state of the table. "moved" is first given text/x-before and then
  // text/x-after, so text/x-before is left with "kept" as its first row. The caller's extension
  // has no influence: "gz" goes in for the compressed tar type and "tar.gz" comes out. A type
  // whose only row has an empty extension counts as not available, and types match whatever their
  // case.
  const struct {
    const char* type;
    const char* given;
    nsresult result;
    const char* primary;
  } cases[] = {
      {"image/jpeg", "", NS_OK, "jpg"},
      {"image/jpeg", "jpeg", NS_OK, "jpg"},
      {"IMAGE/JPEG", "", NS_OK, "jpg"},
      {"application/x-compressed-tar", "gz", NS_OK, "tar.gz"},
      {"text/x-first", "", kNotAvailable, nullptr},  // its only row was given another type
      {"text/x-second", "", NS_OK, "dup"},
      {"text/x-before", "", NS_OK, "kept"},
      {"text/x-after", "", NS_OK, "moved"},
      {"text/x-no-extension", "", kNotAvailable, nullptr},
      {"text/x-last", "", NS_OK, "last"},
      {"image/x-unknown", "x", kNotAvailable, nullptr},
      {"", "", kNotAvailable, nullptr},
  };
  for (const auto& c : cases) {
    nsCString primary;
    EXPECT_EQ(service->GetPrimaryExtension(nsCString(c.type), nsCString(c.given), primary), c.result) << c.type;
    // As in the other tables, the expected string is null for failures and may be compared only
    // after a success.
    if (c.result == NS_OK) {
      EXPECT_STREQ(primary.get(), c.primary) << c.type;
    }
  }
}

}  // namespace
