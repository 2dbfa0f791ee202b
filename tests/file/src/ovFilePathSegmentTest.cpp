// Names from peers as path segments: a table of hostile and ordinary
// names, relative paths, and random bytes that must never lead out of the
// folder they are appended to (checked against the real file system).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "file/src/ovFilePathSegment.h"
#include "nsCOMPtr.h"
#include "nsILocalFile.h"

namespace {

// Copies by length and not up to the first nul, so a nul left inside a segment would show up in
// the comparison.
std::string Str(const nsACString& aText) { return std::string(aText.BeginReading(), aText.Length()); }

// Separators of both kinds and control characters each become one underscore, so "../x" turns into
// the harmless ".._x". Only a name that is empty, "." or ".." as a whole is refused; "..." and
// ".hidden" are ordinary names.
TEST(FilePathSegmentTest, NamesBecomeOneSegmentOrAreRefused) {
  struct Case {
    std::string name;
    nsresult result;
    std::string segment;
  } cases[] = {
      {"photo", NS_OK, "photo"},
      {"Ωmega ✓", NS_OK, "Ωmega ✓"},
      {".hidden", NS_OK, ".hidden"},
      {"...", NS_OK, "..."},
      {"a/b", NS_OK, "a_b"},
      {"/etc/passwd", NS_OK, "_etc_passwd"},
      {"..\\..\\boot.ini", NS_OK, ".._.._boot.ini"},
      {"../x", NS_OK, ".._x"},
      {std::string("nul\0byte", 8), NS_OK, "nul_byte"},
      {"tab\tnew\nline\x7f", NS_OK, "tab_new_line_"},
      {"", OV_ERROR_FILE_UNSAFE_NAME, ""},
      {".", OV_ERROR_FILE_UNSAFE_NAME, ""},
      {"..", OV_ERROR_FILE_UNSAFE_NAME, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nsCString segment;
    EXPECT_EQ(ovFilePathSegment::FromName(nsCString(c.name), segment), c.result);
    // A refused name is judged by its error alone; the table promises nothing about the output
    // then.
    if (c.result == NS_OK) {
      EXPECT_EQ(Str(segment), c.segment);
    }
  }
}

TEST(FilePathSegmentTest, LongNamesAreCutOnACharacterBoundaryAndKeepTheirExtension) {
  std::string name;
  for (int i = 0; i < 200; ++i) name += "é";  // 400 bytes
  nsCString segment;
  ASSERT_EQ(ovFilePathSegment::FromName(nsCString(name), segment), NS_OK);
  EXPECT_LE(segment.Length(), 255u);
  // The limit of 255 is odd, so a plain cut there would leave half of a two-byte character; an
  // even length shows that the cut moved back to a whole one.
  EXPECT_EQ(segment.Length() % 2, 0u) << "a two-byte character was split";
  nsCString fileName;
  ASSERT_EQ(ovFilePathSegment::FileName(nsCString(name), NS_LITERAL_CSTRING("jpg"), fileName), NS_OK);
  EXPECT_LE(fileName.Length(), 255u);
  // The name is shortened to make room for the extension, not the finished file name, which would
  // lose its ending.
  EXPECT_EQ(Str(fileName).substr(fileName.Length() - 4), ".jpg");

  // The extension is cleaned like a name: "../../x" becomes ".._.._x", which after "photo" and the
  // dot gives "photo..._.._x". An empty one adds no dot, and ".." is refused on either side.
  struct Case {
    std::string name;
    std::string extension;
    nsresult result;
    std::string fileName;
  } cases[] = {
      {"photo", "jpg", NS_OK, "photo.jpg"},
      {"photo", "", NS_OK, "photo"},
      {"photo", "../../x", NS_OK, "photo..._.._x"},
      {"photo", "..", OV_ERROR_FILE_UNSAFE_NAME, ""},
      {"..", "jpg", OV_ERROR_FILE_UNSAFE_NAME, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + "|" + c.extension);
    nsCString out;
    EXPECT_EQ(ovFilePathSegment::FileName(nsCString(c.name), nsCString(c.extension), out), c.result);
    if (c.result == NS_OK) {
      EXPECT_EQ(Str(out), c.fileName);
    }
  }
}

// Only the forward slash splits; a backslash is replaced inside its segment. An empty path is
// valid and has no segments, but an empty segment, from a leading, doubled or trailing slash,
// refuses the whole path.
TEST(FilePathSegmentTest, RelativePathsSplitIntoSafeSegments) {
  struct Case {
    std::string path;
    nsresult result;
    std::vector<std::string> segments;
  } cases[] = {
      {"", NS_OK, {}},
      {"Trip/Day1", NS_OK, {"Trip", "Day1"}},
      {"a\\b/c", NS_OK, {"a_b", "c"}},
      {"/etc", OV_ERROR_FILE_UNSAFE_NAME, {}},
      {"a/../b", OV_ERROR_FILE_UNSAFE_NAME, {}},
      {"a/./b", OV_ERROR_FILE_UNSAFE_NAME, {}},
      {"a//b", OV_ERROR_FILE_UNSAFE_NAME, {}},
      {"a/", OV_ERROR_FILE_UNSAFE_NAME, {}},
      {"..", OV_ERROR_FILE_UNSAFE_NAME, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<nsCString> segments;
    EXPECT_EQ(ovFilePathSegment::FromRelativePath(nsCString(c.path), segments), c.result);
    std::vector<std::string> got;
    for (const nsCString& s : segments) got.push_back(Str(s));
    // Compared for refused paths too: "a/../b" must not leave its good first segment in the
    // output.
    EXPECT_EQ(got, c.segments);
  }
}

// Dots are resolved before comparing, so "/d/a/../b" counts as "/d/b". The base is not inside
// itself, and "/dx/a" shows that sharing leading characters with "/d" is not enough.
TEST(FilePathSegmentTest, InsideIsJudgedOnResolvedPaths) {
  struct Case {
    const char* base;
    const char* path;
    bool inside;
  } cases[] = {
      {"/d", "/d/a", true},
      {"/d", "/d/a/../b", true},
      {"/d", "/d/../e", false},
      {"/d", "/d", false},
      {"/d", "/dx/a", false},
      {"/d/", "/d/./a", true},
      {"/d", "relative/a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " " + c.path);
    EXPECT_EQ(ovFilePathSegment::IsInside(nsDependentCString(c.base), nsDependentCString(c.path)), c.inside);
  }
}

// Arbitrary bytes as a sharer's, a list's and a file's name, and as a
// relative path: whatever is accepted is created for real below the base
// and must resolve (symlinks and all) to a place inside it.
TEST(FilePathSegmentTest, ArbitraryNamesNeverLeadOutOfTheirBase) {
  // An array and not a pointer to a literal, because mkdtemp writes the name it chose over the X
  // characters.
  char pattern[] = "/tmp/ov-segments-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string root = pattern;
  const std::string base = root + "/base";
  std::filesystem::create_directories(base);
  // The fixed seed gives the same names on every run, so the round number in a failure is enough
  // to find the case again.
  std::mt19937 random(20261227);
  // The length is given because the nul inside would otherwise end the string. The literal is
  // split before "ab", as those letters would be read as further digits of the hex escape.
  const std::string alphabet = std::string("./\\\0\x01\x7f\xc3\xa9" "ab", 11);
  int accepted = 0;
  for (int round = 0; round < 3000; ++round) {
    SCOPED_TRACE(round);
    auto draw = [&] {
      std::string name;
      const int length = int(random() % 8);
      for (int i = 0; i < length; ++i)
        name.push_back(random() % 3 == 0 ? char(random() % 256) : alphabet[random() % alphabet.size()]);
      return name;
    };
    nsCOMPtr<nsILocalFile> file;
    ASSERT_EQ(NS_NewNativeLocalFile(nsCString(base), PR_TRUE, getter_AddRefs(file)), NS_OK);
    // Once a part is refused the later ones are skipped, and the round ends without touching the
    // disk.
    bool ok = NS_SUCCEEDED(ovFilePathSegment::Append(file, nsCString(draw())));
    std::vector<nsCString> segments;
    ok = ok && NS_SUCCEEDED(ovFilePathSegment::FromRelativePath(nsCString(draw() + "/" + draw()), segments));
    for (const nsCString& segment : segments) ok = ok && NS_SUCCEEDED(file->AppendNative(segment));
    nsCString leaf;
    ok = ok && NS_SUCCEEDED(ovFilePathSegment::FileName(nsCString(draw()), nsCString(draw()), leaf));
    ok = ok && NS_SUCCEEDED(file->AppendNative(leaf));
    if (!ok) continue;
    ++accepted;
    nsCOMPtr<nsILocalFile> baseFile;
    NS_NewNativeLocalFile(nsCString(base), PR_TRUE, getter_AddRefs(baseFile));
    ASSERT_EQ(ovFilePathSegment::CheckInside(baseFile, file), NS_OK);
    nsCString path;
    ASSERT_EQ(file->GetNativePath(path), NS_OK);
    // Made for real: the kernel, not our text, says where it is.
    std::error_code ec;
    const std::filesystem::path made(Str(path));
    std::filesystem::create_directories(made.parent_path(), ec);
    ASSERT_FALSE(ec) << Str(path) << ": " << ec.message();
    // realpath needs an existing file, so one is created here; "w" also accepts a path already
    // made in an earlier round.
    FILE* out = fopen(Str(path).c_str(), "w");
    ASSERT_NE(out, nullptr) << Str(path);
    fclose(out);
    char resolved[PATH_MAX];
    ASSERT_NE(realpath(Str(path).c_str(), resolved), nullptr);
    // Searching backwards from position 0 can only match at the start. The added slash keeps a
    // neighbour whose name merely begins with "base" from passing.
    EXPECT_EQ(std::string(resolved).rfind(base + "/", 0), 0u) << resolved;
  }
  // Refused names are simply skipped, so without this a function that refuses everything would
  // pass.
  EXPECT_GT(accepted, 100);
  // Nothing was made beside the base.
  std::vector<std::string> beside;
  for (const auto& entry : std::filesystem::directory_iterator(root)) beside.push_back(entry.path().string());
  EXPECT_EQ(beside, std::vector<std::string>{base});
  std::filesystem::remove_all(root);
}

}  // namespace
