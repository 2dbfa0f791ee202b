// The file cache and its creator on a real resource database: where the
// data of a File goes (sharer, lists and names from peers made safe), the
// FileLocalInfo found again by hash, the validity map's set-up, observers
// and the delayed flush.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FileCacheFixture.h"
#include "XmlTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "ResourceTestSupport.h"
#include "nsIInputStream.h"
#include "nsIMIMEService.h"
#include "nsIOutputStream.h"
#include "nsVariant.h"
#include "ovIDataValidity.h"
#include "ovITemporaryFileCache.h"

namespace cachetest {
namespace {

// Keeps only the nine permission bits, so the result compares directly with 0600 or 0700. A path
// that can't be read gives -1, which no mode can equal, so a missing file fails the comparison.
int ModeOf(const std::string& aPath) {
  struct stat st {};
  if (stat(aPath.c_str(), &st) != 0) return -1;
  return int(st.st_mode & 0777);
}

// A null file and a failed path lookup both give an empty string, so a missing file shows up as a
// failed comparison and not as a crash.
std::string PathOf(nsIFile* aFile) {
  nsCString path;
  if (!aFile || NS_FAILED(aFile->GetNativePath(path))) return "";
  return Str(path);
}

// Every entry below aRoot, relative to it.
std::vector<std::string> Tree(const std::string& aRoot) {
  std::vector<std::string> entries;
  // With an error code passed in, a root that can't be opened gives the end iterator, so the
  // result is an empty list and not an exception.
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(aRoot, ec);
       it != std::filesystem::recursive_directory_iterator(); ++it)
    entries.push_back(std::filesystem::relative(it->path(), aRoot).string());
  // Directory iteration has no fixed order. Sorting lets two snapshots of the same tree be
  // compared with ==.
  std::sort(entries.begin(), entries.end());
  return entries;
}

// Reads from offset 0 until a read fails or returns no bytes. A stream that won't open gives "<no
// stream>", so it can't be mistaken for an empty file.
std::string ReadAll(ovIFileCache* aCache) {
  nsCOMPtr<nsIInputStream> in;
  if (NS_FAILED(aCache->OpenInputStream(0, getter_AddRefs(in)))) return "<no stream>";
  std::string bytes;
  char buffer[4096];
  PRUint32 read = 0;
  while (NS_SUCCEEDED(in->Read(buffer, sizeof(buffer), &read)) && read > 0) bytes.append(buffer, read);
  in->Close();
  return bytes;
}

// Marks the range in the cache's own map, fetched through GetValidity, so a terminated cache or a
// map that can't be set up returns its error here. Once the validated range covers the whole File,
// the tests expect the finished file to be in place.
nsresult Validate(ovIFileCache* aCache, PRUint64 aOffset, PRUint64 aLength) {
  nsCOMPtr<ovIDataValidity> validity;
  nsresult rv = aCache->GetValidity(getter_AddRefs(validity));
  if (NS_FAILED(rv)) return rv;
  return validity->SetState(0, 0, aOffset, aLength, ovIDataValidity::STATE_VALIDATED);
}

// Saves over the map file at aPath a map of aLength bytes, all in aState
// (not free, so that the save has a change to write).
void SaveMapOver(const std::string& aPath, PRUint64 aLength, PRUint32 aState) {
  nsCOMPtr<ovIDataValidity> other = do_CreateInstance(OV_DATAVALIDITY_CONTRACTID);
  // A failed ASSERT leaves only this helper, not the test that called it. Callers therefore wrap
  // the call in ASSERT_NO_FATAL_FAILURE to stop as well.
  ASSERT_TRUE(other);
  ASSERT_EQ(other->Init(aLength, ovIDataValidity::STATE_FREE), NS_OK);
  nsCOMPtr<nsILocalFile> mapFile;
  NS_NewNativeLocalFile(nsCString(aPath), PR_TRUE, getter_AddRefs(mapFile));
  // Flush takes no path, so the map has to be tied to its file here, before the state changes and
  // is written out.
  ASSERT_EQ(other->LoadFromFile(mapFile), NS_OK);
  ASSERT_EQ(other->SetState(0, 0, 0, aLength, aState), NS_OK);
  ASSERT_EQ(other->Flush(), NS_OK);
}

// Hands out one and the same map whatever context it is asked about. The test also reaches that
// map through mValidity, to compare identity and to change states without going through the cache.
class MapProvider final : public ovIDataValidityProvider {
 public:
  NS_DECL_ISUPPORTS
  explicit MapProvider(PRUint64 aLength) {
    mValidity = do_CreateInstance(OV_DATAVALIDITY_CONTRACTID);
    mValidity->Init(aLength, ovIDataValidity::STATE_FREE);
  }
  NS_IMETHOD GetContextValidity(nsISupports*, ovIDataValidity** aResult) override {
    // The caller's getter_AddRefs takes over a reference without adding one. Without this
    // NS_ADDREF the map would be released once too often.
    NS_ADDREF(*aResult = mValidity);
    return NS_OK;
  }
  nsCOMPtr<ovIDataValidity> mValidity;

 private:
  // Private, so that only Release can delete the object. Instances have to live on the heap and be
  // held by a counted pointer.
  ~MapProvider() = default;
};
NS_IMPL_ISUPPORTS1(MapProvider, ovIDataValidityProvider)

// A MIME table anyone could have edited.
class MimeTable final : public nsIMIMEService {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD GetFromTypeAndExtension(const nsACString&, const nsACString&, nsIMIMEInfo**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD GetTypeFromExtension(const nsACString&, nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetTypeFromURI(nsIURI*, nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetTypeFromFile(nsIFile*, nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  // Knows two types. One gives a plain extension, the other one full of path separators, so the
  // cache has to clean what the table returns. Every other type fails, which leaves the file
  // without an extension.
  NS_IMETHOD GetPrimaryExtension(const nsACString& aType, const nsACString&, nsACString& aResult) override {
    const std::string type(aType.BeginReading(), aType.Length());
    if (type == "image/png") aResult = NS_LITERAL_CSTRING("png");
    else if (type == "application/x-evil") aResult = NS_LITERAL_CSTRING("../../evil");
    else return NS_ERROR_NOT_AVAILABLE;
    return NS_OK;
  }

 private:
  ~MimeTable() = default;
};
NS_IMPL_THREADSAFE_ISUPPORTS1(MimeTable, nsIMIMEService)

using FileCacheCreatorTest = FileCacheTest;
using FileCachePathTest = FileCacheTest;
using FileCacheValidityTest = FileCacheTest;

// Twenty bytes: ten raw ones, then ten letters. The explicit length 10 is needed because one of
// the raw bytes is zero and would otherwise end the string. The letters stand in a literal of
// their own because a hex escape would swallow a following A to F.
const std::string kHash = std::string("\x01\x23\x45\x67\x89\xab\xcd\xef\x00\x11", 10) + "ABCDEFGHIJ";

// Where a File shared by a peer inside nested lists goes, with names
// from the peer taken as they come.
TEST_F(FileCachePathTest, FoldersComeFromSharerListsAndNamesMadeSafe) {
  struct Case {
    const char* title;
    std::string sharer;  // empty: not shared by anyone
    std::vector<std::string> lists;  // outermost first
    std::string name;
    std::string extension;
    // What GetFile must return. When it is a failure, folders and leaf are not looked at.
    nsresult result;
    std::string folders;  // below both download folders
    std::string leaf;     // of the finished file
  } cases[] = {
      {"the example", "Ann", {"Trip", "Day1"}, "photo", "jpg", NS_OK, "Ann/Trip/Day1", "photo.jpg"},
      {"nothing around it", "", {}, "photo", "jpg", NS_OK, "", "photo.jpg"},
      {"separators in every name", "A/n\\n", {"../..", "x/y"}, "a/b", "j/p", NS_OK, "A_n_n/.._../x_y", "a_b.j_p"},
      {"control characters", "A\tnn", {}, std::string("p\0h\n", 4), "jpg", NS_OK, "A_nn", "p_h_.jpg"},
      {"no name", "", {}, "", "jpg", NS_OK, "", "<hash>.jpg"},
      {"sharer named ..", "..", {}, "photo", "jpg", OV_ERROR_FILE_UNSAFE_NAME, "", ""},
      {"list named .", "", {"Trip", "."}, "photo", "jpg", OV_ERROR_FILE_UNSAFE_NAME, "", ""},
      {"file named ..", "", {}, "..", "", NS_OK, "", "<refused>"},
      {"list without a name", "", {""}, "photo", "jpg", OV_ERROR_FILE_UNSAFE_NAME, "", ""},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Each case gets its own last byte, 'a' for the first and 'i' for the ninth. The local info is
    // found by hash, so a repeated hash would bring back the record of an earlier case.
    const std::string hash = kHash + char('a' + round++);
    nsCOMPtr<ovIResource> file = MakeFile(c.name, c.extension, 5, hash);
    ASSERT_TRUE(file);
    if (!c.sharer.empty()) {
      nsCOMPtr<ovIResource> peer = MakeResource("Peer", c.sharer);
      nsCOMPtr<ovIResource> metadata;
      ASSERT_EQ(file->GetMetadata(getter_AddRefs(metadata)), NS_OK);
      nsCString peerId;
      peer->GetId(peerId);
      // The metadata holds the peer's id, not its name, so the folder name has to come from the
      // Peer resource that the id points to.
      AddValue(metadata, "SharedBy", Str(peerId));
    }
    nsCOMPtr<ovIResource> inner = file;
    // Wraps from the innermost list outwards. For {"Trip", "Day1"} the file goes into Day1 first
    // and Day1 then into Trip, which gives the folders Trip/Day1.
    for (auto it = c.lists.rbegin(); it != c.lists.rend(); ++it) inner = MakeList(*it, inner);
    // Earlier cases leave folders and files behind, so a refusal is checked against what was there
    // just before this cache was made, not against an empty tree.
    const std::vector<std::string> tempBefore = Tree(TempDir());
    const std::vector<std::string> finalBefore = Tree(FinalDir());

    nsCOMPtr<ovIFileCache> cache = CacheFor(file);
    ASSERT_TRUE(cache);
    nsCOMPtr<nsILocalFile> partial;
    // An unsafe folder name is refused here, when the path is first needed; CacheFor has already
    // succeeded by then.
    ASSERT_EQ(cache->GetFile(getter_AddRefs(partial)), c.result);
    if (NS_FAILED(c.result)) {
      EXPECT_EQ(Tree(TempDir()), tempBefore) << "made something before refusing";
      EXPECT_EQ(Tree(FinalDir()), finalBefore) << "made something before refusing";
      cache->Terminate();
      continue;
    }
    const std::string below = c.folders.empty() ? "" : "/" + c.folders;
    // The partial file is named after the hash alone. That is why a File named ".." still gets
    // NS_OK from GetFile: its own name isn't used yet.
    EXPECT_EQ(PathOf(partial), TempDir() + below + "/" + HexOf(hash) + ".ovtemp");
    nsCOMPtr<ovIResource> info = LocalInfo(hash);
    ASSERT_TRUE(info);
    EXPECT_EQ(Property(info, "DownloadPath"), PathOf(partial));

    nsRefPtr<Observer> observer = new Observer();
    ASSERT_EQ(cache->AddObserver(observer), NS_OK);
    ASSERT_EQ(WriteAt(cache, 0, "hello"), NS_OK);
    EXPECT_EQ(ModeOf(PathOf(partial)), 0600);
    nsCOMPtr<ovIDataValidity> map;
    ASSERT_EQ(cache->SetValidityMapFile(getter_AddRefs(map)), NS_OK);
    EXPECT_EQ(Property(info, "MapFilePath"), TempDir() + below + "/" + HexOf(hash) + ".ovavail");
    // The File is five bytes long, so this call completes it. LocalPath is checked right
    // afterwards without running the event loop, so the move to the final folder has to happen
    // inside the state change.
    ASSERT_EQ(Validate(cache, 0, 5), NS_OK);

    // Validate returned NS_OK for this case too, so the refused name shows only in what is left:
    // no IsLocal, nothing new in the final folder and the partial file still whole.
    if (c.leaf == "<refused>") {
      // Only the finished file carries the name: the download stays.
      EXPECT_EQ(Tree(FinalDir()), finalBefore);
      EXPECT_EQ(Property(info, "IsLocal"), "");
      EXPECT_EQ(SafeRead(PathOf(partial)), "hello");
      cache->Terminate();
      continue;
    }
    // The hash differs from case to case, so the table can only hold a marker for it, which is
    // replaced here.
    const std::string leaf = c.leaf == "<hash>.jpg" ? HexOf(hash) + ".jpg" : c.leaf;
    const std::string local = FinalDir() + below + "/" + leaf;
    EXPECT_EQ(Property(info, "LocalPath"), local);
    EXPECT_EQ(Property(info, "IsLocal"), "1");
    EXPECT_EQ(SafeRead(local), "hello");
    EXPECT_EQ(ModeOf(local), 0600);
    EXPECT_FALSE(std::filesystem::exists(PathOf(partial)));
    // Climbs from the file's own folder until the path is no longer than FinalDir, which is itself
    // left out. Ann/Trip/Day1 gives three checks; a file directly in FinalDir gives none.
    for (std::string folder = std::filesystem::path(local).parent_path().string(); folder.size() > FinalDir().size();
         folder = std::filesystem::path(folder).parent_path().string())
      EXPECT_EQ(ModeOf(folder), 0700) << folder;
    // The observer is told through the event loop, so the count is only reached by pumping. The
    // equality that follows also rejects a second notice that has arrived by then.
    EXPECT_TRUE(Pump([&] { return observer->mComplete > 0; }));
    EXPECT_EQ(observer->mComplete, 1);
    EXPECT_EQ(observer->mLastResource, file);
    EXPECT_TRUE(observer->mCacheLockFree);
    // The partial file is gone by now, so the same cache has to read from the finished file.
    EXPECT_EQ(ReadAll(cache), "hello");
    cache->Terminate();
  }
}

TEST_F(FileCachePathTest, WithoutAnExtensionTheMimeTypesOwnIsMadeSafe) {
  nsRefPtr<MimeTable> mime = new MimeTable();
  // The double has to be in place before a cache looks for an extension, which happens when the
  // first File completes.
  ASSERT_EQ(restest::RegisterDouble(NS_MIMESERVICE_CONTRACTID, static_cast<nsIMIMEService*>(mime.get())), NS_OK);
  struct Case {
    const char* type;
    // In "../../evil" both slashes become underscores, giving ".._.._evil". With the joining dot
    // in front the leaf is "photo..._.._evil", a single name that leads to no other folder. A type
    // the table doesn't know gives "photo" without a trailing dot.
    std::string leaf;
  } cases[] = {
      {"image/png", "photo.png"},
      {"application/x-evil", "photo..._.._evil"},
      {"text/x-unknown", "photo"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const std::string hash = "mime-hash-" + std::to_string(round++);
    nsCOMPtr<ovIResource> file = MakeFile("photo", "", 3, hash);
    ASSERT_EQ(file->SetProperty(NS_LITERAL_CSTRING("MimeType"), nsDependentCString(c.type)), NS_OK);
    nsCOMPtr<ovIFileCache> cache = CacheFor(file);
    ASSERT_EQ(WriteAt(cache, 0, "abc"), NS_OK);
    ASSERT_EQ(Validate(cache, 0, 3), NS_OK);
    EXPECT_EQ(Property(LocalInfo(hash), "LocalPath"), FinalDir() + "/" + c.leaf);
    EXPECT_EQ(SafeRead(FinalDir() + "/" + c.leaf), "abc");
    cache->Terminate();
    std::filesystem::remove(FinalDir() + "/" + c.leaf);
  }
}

TEST_F(FileCachePathTest, PartialAndMapNamesUseTheWholeHash) {
  // Two hashes sharing their first eight hex digits.
  nsCOMPtr<ovIResource> first = MakeFile("one", "bin", 5, "\x11\x22\x33\x44-first");
  nsCOMPtr<ovIResource> second = MakeFile("two", "bin", 5, "\x11\x22\x33\x44-second");
  nsCOMPtr<ovIFileCache> a = CacheFor(first);
  nsCOMPtr<ovIFileCache> b = CacheFor(second);
  nsCOMPtr<nsILocalFile> fa;
  nsCOMPtr<nsILocalFile> fb;
  ASSERT_EQ(a->GetFile(getter_AddRefs(fa)), NS_OK);
  ASSERT_EQ(b->GetFile(getter_AddRefs(fb)), NS_OK);
  // Names cut to eight digits would make these two paths equal, and writing "BBBBB" would then
  // replace "AAAAA" while both caches are in use.
  EXPECT_NE(PathOf(fa), PathOf(fb));
  ASSERT_EQ(WriteAt(a, 0, "AAAAA"), NS_OK);
  ASSERT_EQ(WriteAt(b, 0, "BBBBB"), NS_OK);
  EXPECT_EQ(SafeRead(PathOf(fa)), "AAAAA");
  EXPECT_EQ(SafeRead(PathOf(fb)), "BBBBB");
  a->Terminate();
  b->Terminate();
}

TEST_F(FileCacheCreatorTest, MakesCachesOnlyForFilesAndFindsTheirLocalInfoAgain) {
  nsCOMPtr<ovIResource> peer = MakeResource("Peer", "Ann");
  // A resource that isn't a File is no error: the call returns NS_OK and registers nothing.
  // Success alone therefore doesn't mean that a cache exists.
  EXPECT_EQ(mCreator->CreateDataCache(peer, mManager), NS_OK);
  EXPECT_TRUE(mManager->mRegistered.empty());

  nsCOMPtr<ovIResource> file = MakeFile("photo", "jpg", 5, kHash);
  nsCOMPtr<ovIFileCache> cache = CacheFor(file);
  ASSERT_TRUE(cache);
  PRBool temporary = PR_TRUE;
  EXPECT_EQ(cache->GetIsTemporary(&temporary), NS_OK);
  EXPECT_FALSE(temporary);
  nsCOMPtr<ovIResource> info = LocalInfo(kHash);
  ASSERT_TRUE(info);
  nsCString infoId;
  info->GetId(infoId);
  // The first cache is ended and let go before the second is made, so the second can only find the
  // FileLocalInfo by its hash in the database.
  cache->Terminate();
  cache = nullptr;
  // A second cache of the same data keeps to the one FileLocalInfo.
  nsCOMPtr<ovIFileCache> again = CacheFor(file);
  ASSERT_TRUE(again);
  nsCOMPtr<nsILocalFile> partial;
  ASSERT_EQ(again->GetFile(getter_AddRefs(partial)), NS_OK);
  // Counts the rows in the database itself. A second FileLocalInfo for the hash would show here
  // even if the lookup still returned the first.
  EXPECT_EQ(Cli("SELECT COUNT(*) FROM _FileLocalInfo_Metadata;"), "1\n");
  nsCOMPtr<ovIResource> infoAgain = LocalInfo(kHash);
  nsCString againId;
  infoAgain->GetId(againId);
  EXPECT_EQ(Str(againId), Str(infoId));
  EXPECT_EQ(Property(infoAgain, "DownloadPath"), PathOf(partial));
  again->Terminate();
}

TEST_F(FileCacheCreatorTest, TemporaryCachesStandForAHashUntilAFileHasIt) {
  // A hash a File has gives that File's cache.
  nsCOMPtr<ovIResource> file = MakeFile("photo", "jpg", 5, kHash);
  nsCOMPtr<nsIWritableVariant> known = new nsVariant();
  known->SetAsACString(nsCString(kHash));
  EXPECT_EQ(mCreator->CreateDataCacheByHash(known, mManager), OV_SUCCESS_DATA_CACHE_CREATED);
  ASSERT_EQ(mManager->mRegistered.count(kHash), 1u);
  PRBool temporary = PR_TRUE;
  mManager->mRegistered[kHash]->GetIsTemporary(&temporary);
  EXPECT_FALSE(temporary);
  mManager->mRegistered[kHash]->Terminate();
  // Drops the manager's reference to the terminated cache, so the part on the unknown hash starts
  // with nothing registered.
  mManager->mRegistered.clear();

  const std::string unknownHash = "torrent-part-hash-01";
  nsCOMPtr<nsIWritableVariant> unknown = new nsVariant();
  unknown->SetAsACString(nsCString(unknownHash));
  ASSERT_EQ(mCreator->CreateDataCacheByHash(unknown, mManager), OV_SUCCESS_DATA_CACHE_CREATED);
  nsCOMPtr<ovIFileCache> cache = mManager->mRegistered[unknownHash];
  ASSERT_TRUE(cache);
  cache->GetIsTemporary(&temporary);
  EXPECT_TRUE(temporary);
  nsCOMPtr<ovIDataValidity> validity;
  // A temporary cache has no map of its own. Until a provider is set there is nothing to return,
  // and Update fails the same way.
  EXPECT_EQ(cache->GetValidity(getter_AddRefs(validity)), NS_ERROR_UNEXPECTED) << "no provider yet";
  EXPECT_EQ(cache->Update(nullptr), NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovITemporaryFileCache> part = do_QueryInterface(cache);
  ASSERT_TRUE(part);
  // List names have their slashes replaced, but in the infix a slash is a real separator, as
  // "Album/CD 1" shows. A step upwards or an absolute path is therefore refused as a whole and not
  // rewritten.
  EXPECT_EQ(part->SetPathInfix(NS_LITERAL_CSTRING("../outside")), OV_ERROR_FILE_UNSAFE_NAME);
  EXPECT_EQ(part->SetPathInfix(NS_LITERAL_CSTRING("/etc")), OV_ERROR_FILE_UNSAFE_NAME);
  ASSERT_EQ(part->SetPathInfix(NS_LITERAL_CSTRING("Album/CD 1")), NS_OK);
  EXPECT_EQ(part->SetValidityProvider(nullptr, static_cast<ovIDataCacheCollector*>(mManager.get())), NS_ERROR_NULL_POINTER);
  nsRefPtr<MapProvider> provider = new MapProvider(3);
  // The provider also serves as its own context, which works because MapProvider ignores that
  // argument.
  ASSERT_EQ(part->SetValidityProvider(provider, provider.get()), NS_OK);
  ASSERT_EQ(cache->GetValidity(getter_AddRefs(validity)), NS_OK);
  EXPECT_EQ(validity, provider->mValidity);

  nsCOMPtr<nsILocalFile> partial;
  ASSERT_EQ(cache->GetFile(getter_AddRefs(partial)), NS_OK);
  EXPECT_EQ(PathOf(partial), TempDir() + "/Album/CD 1/" + HexOf(unknownHash) + ".ovtemp");
  nsRefPtr<Observer> observer = new Observer();
  cache->AddObserver(observer);
  ASSERT_EQ(WriteAt(cache, 0, "abc"), NS_OK);
  // The state is set on the provider's map and not through the cache, so the cache has to learn
  // from the map that the last byte is in. With no File to give a name, the finished file is
  // called after the hash.
  ASSERT_EQ(provider->mValidity->SetState(0, 0, 0, 3, ovIDataValidity::STATE_VALIDATED), NS_OK);
  const std::string local = FinalDir() + "/Album/CD 1/" + HexOf(unknownHash) + ".ovtmp";
  EXPECT_EQ(SafeRead(local), "abc");
  EXPECT_EQ(Property(LocalInfo(unknownHash), "LocalPath"), local);
  // The condition never holds, so this pumps for the full 100 milliseconds and gives a wrongly
  // sent notice time to arrive before the count is checked.
  xmltest::PumpMainUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(observer->mComplete, 0) << "a temporary cache tells nobody";

  // The File that turns up later takes the cache over.
  nsCOMPtr<ovIResource> other = MakeFile("other", "bin", 3, "a different hash");
  // Only a File with the cache's own hash can take it over. The failed try leaves the cache
  // temporary, so the right File can still be attached, and after that another attach is refused.
  EXPECT_EQ(cache->AttachResource(other), NS_ERROR_FAILURE);
  nsCOMPtr<ovIResource> owner = MakeFile("song", "mp3", 3, unknownHash);
  EXPECT_EQ(cache->AttachResource(owner), NS_OK);
  cache->GetIsTemporary(&temporary);
  EXPECT_FALSE(temporary);
  EXPECT_EQ(cache->AttachResource(owner), NS_ERROR_NOT_AVAILABLE);
  cache->Terminate();
}

TEST_F(FileCacheValidityTest, MapIsFreeWithoutAFileAndAMapOfAnotherLengthIsSetAside) {
  nsCOMPtr<ovIResource> file = MakeFile("movie", "mkv", 1000, kHash);
  nsCOMPtr<ovIFileCache> cache = CacheFor(file);
  nsCOMPtr<ovIDataValidity> validity;
  ASSERT_EQ(cache->GetValidity(getter_AddRefs(validity)), NS_OK);
  PRUint64 length = 0;
  validity->GetLength(&length);
  EXPECT_EQ(length, 1000u);
  PRUint32 state = 0;
  validity->GetState(&state);
  EXPECT_EQ(state, PRUint32(ovIDataValidity::STATE_FREE));
  nsCOMPtr<ovIResource> info = LocalInfo(kHash);
  const std::string mapPath = Property(info, "MapFilePath");
  ASSERT_FALSE(mapPath.empty());
  // The cache and its map are both let go before the file is replaced, so the next cache has to
  // read the map from disk.
  cache->Terminate();
  cache = nullptr;
  validity = nullptr;

  // A map saved for 500 bytes.
  ASSERT_NO_FATAL_FAILURE(SaveMapOver(mapPath, 500, ovIDataValidity::STATE_VALIDATED));
  ASSERT_TRUE(std::filesystem::exists(mapPath));

  cache = CacheFor(file);
  // The saved map covers 500 bytes and the File has 1000, so the map can't be used. The call
  // reports this and moves the file to the ".corrupt" name.
  EXPECT_EQ(cache->GetValidity(getter_AddRefs(validity)), NS_ERROR_FILE_CORRUPTED);
  EXPECT_FALSE(std::filesystem::exists(mapPath));
  EXPECT_TRUE(std::filesystem::exists(mapPath + ".corrupt"));
  // Reported once: the download starts again from nothing.
  ASSERT_EQ(cache->GetValidity(getter_AddRefs(validity)), NS_OK);
  validity->GetState(&state);
  EXPECT_EQ(state, PRUint32(ovIDataValidity::STATE_FREE));
  validity->GetLength(&length);
  EXPECT_EQ(length, 1000u);
  cache->Terminate();
}

// Whatever makes a map file unusable, it goes aside the same way: one log
// line naming both paths, an older copy set aside before replaced, and
// the next set-up starting free.
TEST_F(FileCacheValidityTest, AnUnusableMapIsSetAsideTheSameWayWhateverIsWrong) {
  struct Case {
    const char* name;
    // Chooses how the bad file is made: true saves a proper map for 500 bytes, false writes the
    // cut-off start of one.
    bool readable;  // a whole map, of another length
  };
  const Case kCases[] = {{"not a map", false}, {"a map of another length", true}};
  int round = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string hash = "aside-hash-" + std::to_string(round++);
    nsCOMPtr<ovIResource> file = MakeFile("aside", "bin", 1000, hash);
    nsCOMPtr<ovIFileCache> cache = CacheFor(file);
    nsCOMPtr<ovIDataValidity> validity;
    ASSERT_EQ(cache->GetValidity(getter_AddRefs(validity)), NS_OK);
    const std::string mapPath = Property(LocalInfo(hash), "MapFilePath");
    ASSERT_FALSE(mapPath.empty());
    cache->Terminate();
    cache = nullptr;
    validity = nullptr;
    if (c.readable) {
      ASSERT_NO_FATAL_FAILURE(SaveMapOver(mapPath, 500, ovIDataValidity::STATE_DOWNLOADED));
    } else {
      // The temporary stream closes at the end of this statement, so the bytes are on disk before
      // SafeRead reads them back.
      std::ofstream(mapPath, std::ios::binary) << "<FileValidity";
    }
    const std::string bad = SafeRead(mapPath);
    ASSERT_FALSE(bad.empty());
    // An older copy already has the name the bad map will be moved to. Comparing the contents with
    // bad later shows that the older copy was replaced and didn't block the move.
    std::ofstream(mapPath + ".corrupt", std::ios::binary) << "set aside before";
    const std::string line = mapPath + " set aside as " + mapPath + ".corrupt";
    // The log may already hold matching lines, so the check is for exactly one more than this
    // count.
    const size_t before = xmltest::Logged("datavalidity", line).size();

    cache = CacheFor(file);
    EXPECT_EQ(cache->GetValidity(getter_AddRefs(validity)), NS_ERROR_FILE_CORRUPTED);
    EXPECT_FALSE(std::filesystem::exists(mapPath));
    EXPECT_EQ(SafeRead(mapPath + ".corrupt"), bad);
    EXPECT_EQ(xmltest::Logged("datavalidity", line).size(), before + 1);
    ASSERT_EQ(cache->GetValidity(getter_AddRefs(validity)), NS_OK);
    PRUint32 state = 0;
    validity->GetState(&state);
    EXPECT_EQ(state, PRUint32(ovIDataValidity::STATE_FREE));
    cache->Terminate();
  }
}

TEST_F(FileCacheValidityTest, OnePlannedFlushSavesTheMapAndANewCacheReloadsIt) {
  nsCOMPtr<ovIResource> file = MakeFile("movie", "mkv", 1000, kHash);
  nsCOMPtr<ovIFileCache> cache = CacheFor(file);
  nsCOMPtr<ovIDataValidity> validity;
  ASSERT_EQ(cache->SetValidityMapFile(getter_AddRefs(validity)), NS_OK);
  ASSERT_EQ(WriteAt(cache, 100, std::string(200, 'm')), NS_OK);
  ASSERT_EQ(Validate(cache, 100, 200), NS_OK);
  const size_t flushedBefore = xmltest::Logged("datacache", "Cache flushed").size();
  ASSERT_EQ(cache->PlanFlush(), NS_OK);
  // The second plan has to join the first: the log count further down allows one flush for both
  // calls.
  ASSERT_EQ(cache->PlanFlush(), NS_OK);
  const std::string mapPath = Property(LocalInfo(kHash), "MapFilePath");
  EXPECT_FALSE(std::filesystem::exists(mapPath)) << "saved before its time";
  ASSERT_TRUE(Pump([&] { return std::filesystem::exists(mapPath); }));
  // The map file appears with the first flush. The further 300 milliseconds give a second,
  // unwanted one time to show in the log.
  xmltest::PumpMainUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(xmltest::Logged("datacache", "Cache flushed").size(), flushedBefore + 1);
  // The offsets follow from the steps above: 200 bytes validated from 100 on give a run from 100
  // to 300, and 1000 is the File's length. Matching on local-name() finds the element whatever its
  // namespace.
  EXPECT_EQ(corevalues::Run("xmllint --xpath \"//*[local-name()='Map']/text()\" '" + mapPath + "'"),
            "0:1,100:4,300:1,1000:999\n");
  cache->Terminate();
  cache = nullptr;
  validity = nullptr;

  nsCOMPtr<ovIFileCache> again = CacheFor(file);
  ASSERT_EQ(again->GetValidity(getter_AddRefs(validity)), NS_OK);
  PRUint64 validated = 0;
  validity->GetStateLength(ovIDataValidity::STATE_VALIDATED, &validated);
  // Only the 200 bytes validated before the flush count, so the new cache took its state from the
  // saved map and didn't start free.
  EXPECT_EQ(validated, 200u);
  again->Terminate();
}

TEST_F(FileCacheTest, ObserversAreKeptOnceAndTerminationRefusesWork) {
  nsCOMPtr<ovIResource> file = MakeFile("photo", "jpg", 5, kHash);
  nsCOMPtr<ovIFileCache> cache = CacheFor(file);
  nsRefPtr<Observer> observer = new Observer();
  EXPECT_EQ(cache->AddObserver(observer), NS_OK);
  // Adding an observer twice is refused, so a single RemoveObserver is enough to take it out, and
  // a second one fails just as it does for a stranger.
  EXPECT_EQ(cache->AddObserver(observer), NS_ERROR_ALREADY_INITIALIZED);
  nsRefPtr<Observer> stranger = new Observer();
  EXPECT_EQ(cache->RemoveObserver(stranger), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(cache->RemoveObserver(observer), NS_OK);
  EXPECT_EQ(cache->RemoveObserver(observer), NS_ERROR_NOT_AVAILABLE);

  EXPECT_EQ(cache->Terminate(), NS_OK);
  PRBool terminated = PR_FALSE;
  cache->IsTerminated(&terminated);
  EXPECT_TRUE(terminated);
  nsCOMPtr<nsILocalFile> partial;
  nsCOMPtr<nsIInputStream> in;
  nsCOMPtr<nsIOutputStream> out;
  nsCOMPtr<ovIDataValidity> validity;
  EXPECT_EQ(cache->GetFile(getter_AddRefs(partial)), NS_ERROR_ABORT);
  EXPECT_EQ(cache->OpenInputStream(0, getter_AddRefs(in)), NS_ERROR_ABORT);
  EXPECT_EQ(cache->OpenOutputStream(0, getter_AddRefs(out)), NS_ERROR_ABORT);
  EXPECT_EQ(cache->GetValidity(getter_AddRefs(validity)), NS_ERROR_ABORT);
  EXPECT_EQ(cache->SetValidityMapFile(getter_AddRefs(validity)), NS_ERROR_ABORT);
  // Update gets a null argument here and still returns NS_ERROR_ABORT, so termination is what
  // decides the result.
  EXPECT_EQ(cache->Update(nullptr), NS_ERROR_ABORT);
  // Termination can be taken back: once the flag is cleared, the same cache hands out its file
  // again. It is then terminated once more so that it doesn't stay open after the test.
  EXPECT_EQ(cache->SetTermination(PR_FALSE), NS_OK);
  EXPECT_EQ(cache->GetFile(getter_AddRefs(partial)), NS_OK);
  cache->Terminate();
}

}  // namespace
}  // namespace cachetest
