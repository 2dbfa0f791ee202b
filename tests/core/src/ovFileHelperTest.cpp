/*
 * Checks the helper that takes a path apart into parent, base name, extension and MIME type. The
 * fixture loads the MIME service once for all tests, from a small table in a temporary extension
 * directory, and the helper gets its types from there. Each test makes its own helper, gives it a
 * file by InitWithPath() or SetFile() and then calls the getters, which fail as long as no file is
 * set.
 */
#include <string>

#include "FilesTestSupport.h"
#include "core/src/ovMIMEService.h"
#include "nsComponentManagerUtils.h"
#include "nsServiceManagerUtils.h"
#include "ovIFileHelper.h"

using filestest::LocalFile;
using filestest::TempDir;

namespace {

nsCOMPtr<ovIFileHelper> NewHelper() {
  nsresult rv;
  nsCOMPtr<ovIFileHelper> helper = do_CreateInstance(OV_FILEHELPER_CONTRACTID, &rv);
  EXPECT_EQ(rv, NS_OK);
  return helper;
}

// The MIME service that the helper asks, loaded with a small table.
class FileHelperTest : public ::testing::Test {
 protected:
  // The order matters: the table must be on disk and its extension registered before "app-startup"
  // tells the service to start. The directory is kept in a static pointer because it has to last
  // for the whole suite.
  static void SetUpTestSuite() {
    sExtension = new TempDir();
    filestest::WriteFile(*sExtension / OV_MIMETYPES_FILE,
                         "jpg, image/jpeg\ntxt, text/plain\ntar.gz, application/x-compressed-tar\n"
                         "gz, application/x-gzip\n");
    filestest::RegisterExtension(sExtension->Path(), "1.0");
    nsCOMPtr<nsIObserver> mime = do_GetService(OV_MIMESERVICE_CONTRACTID);
    ASSERT_TRUE(mime);
    ASSERT_EQ(mime->Observe(nullptr, "app-startup", nullptr), NS_OK);
  }
  static void TearDownTestSuite() {
    delete sExtension;
    sExtension = nullptr;
  }
  static TempDir* sExtension;
};
TempDir* FileHelperTest::sExtension = nullptr;

TEST_F(FileHelperTest, SplitsTheLeafName) {
  // The name is split at its last dot, so ".bashrc" has an empty base. The type does not follow
  // from the extension alone: "backup.tar.gz" has extension "gz", yet gets the type of the longer
  // table entry "tar.gz". A percent sign without two hex digits after it, as in "100%.txt", stays
  // as it is.
  struct Case {
    const char* leaf;
    const char* base;
    const char* extension;
    const char* type;
  } cases[] = {
      {"photo.2007.jpg", "photo.2007", "jpg", "image/jpeg"},
      {"README", "README", "", ""},
      {".bashrc", "", "bashrc", ""},
      {"my%20file.txt", "my file", "txt", "text/plain"},
      {"%41%62c.txt", "Abc", "txt", "text/plain"},
      // Escapes that would give control characters stay as written.
      {"line%0Abreak.txt", "line%0Abreak", "txt", "text/plain"},
      {"100%.txt", "100%", "txt", "text/plain"},
      {"trailing.", "trailing", "", ""},
      // No case change in the extension; the type is found all the same.
      {"SHOUT.JPG", "SHOUT", "JPG", "image/jpeg"},
      {"backup.tar.gz", "backup.tar", "gz", "application/x-compressed-tar"},
      {"caf\xc3\xa9.txt", "caf\xc3\xa9", "txt", "text/plain"},
      {"unknown.xyz", "unknown", "xyz", ""},
  };
  for (const Case& c : cases) {
    nsCOMPtr<ovIFileHelper> helper = NewHelper();
    ASSERT_EQ(helper->InitWithPath(nsCString(("/srv/share/" + std::string(c.leaf)).c_str())), NS_OK) << c.leaf;
    nsCString base, extension, type, parent;
    EXPECT_EQ(helper->GetBaseName(base), NS_OK) << c.leaf;
    EXPECT_STREQ(base.get(), c.base) << c.leaf;
    EXPECT_EQ(helper->GetExtension(extension), NS_OK) << c.leaf;
    EXPECT_STREQ(extension.get(), c.extension) << c.leaf;
    EXPECT_EQ(helper->GetMIMEType(type), NS_OK) << c.leaf;
    EXPECT_STREQ(type.get(), c.type) << c.leaf;
    EXPECT_EQ(helper->GetParentPath(parent), NS_OK) << c.leaf;
    EXPECT_STREQ(parent.get(), "/srv/share") << c.leaf;
  }
}

TEST_F(FileHelperTest, ParentPaths) {
  // A trailing slash is ignored, so "/a/b/" has the parent "/a". The root has no parent, which is
  // a different error from having no file. The literals with "ber" are split because b and e are
  // hex digits and would be read as part of the \xbc escape.
  struct Case {
    const char* path;
    nsresult result;
    const char* parent;
  } cases[] = {
      {"/a/b/c.txt", NS_OK, "/a/b"},
      {"/a/b/", NS_OK, "/a"},
      {"/top", NS_OK, "/"},
      {"/", NS_ERROR_NOT_AVAILABLE, nullptr},
      {"/\xc3\xbc" "ber/x", NS_OK, "/\xc3\xbc" "ber"},
  };
  for (const Case& c : cases) {
    nsCOMPtr<ovIFileHelper> helper = NewHelper();
    ASSERT_EQ(helper->InitWithPath(nsCString(c.path)), NS_OK) << c.path;
    nsCString parent;
    EXPECT_EQ(helper->GetParentPath(parent), c.result) << c.path;
    if (c.result == NS_OK) { EXPECT_STREQ(parent.get(), c.parent) << c.path; }
  }
}

TEST_F(FileHelperTest, EveryGetterNeedsAFile) {
  nsCOMPtr<ovIFileHelper> helper = NewHelper();
  nsCString out;
  EXPECT_EQ(helper->GetParentPath(out), NS_ERROR_UNEXPECTED);
  EXPECT_EQ(helper->GetBaseName(out), NS_ERROR_UNEXPECTED);
  EXPECT_EQ(helper->GetExtension(out), NS_ERROR_UNEXPECTED);
  EXPECT_EQ(helper->GetMIMEType(out), NS_ERROR_UNEXPECTED);
  // Setting no file takes the helper back to that state.
  ASSERT_EQ(helper->SetFile(LocalFile("/x/y.txt")), NS_OK);
  // Shows that the getter works with a file, so the error further down can only come from setting
  // null.
  ASSERT_EQ(helper->GetExtension(out), NS_OK);
  ASSERT_EQ(helper->SetFile(nullptr), NS_OK);
  EXPECT_EQ(helper->GetExtension(out), NS_ERROR_UNEXPECTED);
}

TEST_F(FileHelperTest, InitWithPathRefusesRelativePaths) {
  nsCOMPtr<ovIFileHelper> helper = NewHelper();
  EXPECT_EQ(helper->InitWithPath(NS_LITERAL_CSTRING("relative/name.txt")), NS_ERROR_FILE_UNRECOGNIZED_PATH);
  nsCString out;
  // The refused path must leave the helper without a file, not with half of one.
  EXPECT_EQ(helper->GetBaseName(out), NS_ERROR_UNEXPECTED);
}

TEST_F(FileHelperTest, SetFileUsesTheGivenFile) {
  TempDir dir;
  filestest::WriteFile(dir / "report.final.txt", "x");
  nsCOMPtr<ovIFileHelper> helper = NewHelper();
  ASSERT_EQ(helper->SetFile(LocalFile(dir / "report.final.txt")), NS_OK);
  nsCString parent, base;
  ASSERT_EQ(helper->GetParentPath(parent), NS_OK);
  EXPECT_EQ(std::string(parent.get()), dir.Path());
  ASSERT_EQ(helper->GetBaseName(base), NS_OK);
  EXPECT_STREQ(base.get(), "report.final");
}

}  // namespace
