/*
 * Exercises the preference service through its XPCOM interfaces: reading default and user files,
 * typed access, change notices, saving to disk and use from several threads. The fixture writes
 * the preference files into a temporary tree first and starts the runtime afterwards, so every
 * test begins with the same mix of defaults, user values and deliberate errors. Tests then change
 * values through the root branch or a branch under "ovelandi." and judge the result by the
 * getters, by observers that record what they hear, or by the text of prefs.js. Saving is brought
 * about in three ways: waiting for the delayed saver, sending a shutdown topic, or taking the
 * runtime down.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "DirTestSupport.h"
#include "IoTestSupport.h"
#include "WeakObserverChurn.h"
#include "nsIObserver.h"
#include "nsIObserverService.h"
#include "nsIPrefBranch2.h"
#include "nsIPrefService.h"
#include "nsISupportsPrimitives.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "nsPrefTable.h"
#include "nsWeakReference.h"

namespace {

using ovtest::LocalFile;
using ovtest::PathOf;
using ovtest::ReadText;
using ovtest::WriteText;
using iotest::TemporaryFiles;

// A folder in which nothing can be created or renamed while held.
class ImmutableDirectory {
 public:
  // Reads the present inode flags first, so that the immutable bit is added to them and the same
  // flags can be put back later. Either ioctl can fail, for instance on a file system without
  // inode flags or in a process without the needed capability. The object then stays not held,
  // with the reason in mWhy, and the caller decides what to do.
  explicit ImmutableDirectory(const std::string& aDir) {
    mFd = open(aDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    if (mFd < 0 || ioctl(mFd, FS_IOC_GETFLAGS, &flags) != 0) {
      mWhy = strerror(errno);
      return;
    }
    mFlags = flags;
    flags |= FS_IMMUTABLE_FL;
    if (ioctl(mFd, FS_IOC_SETFLAGS, &flags) != 0) {
      mWhy = strerror(errno);
      return;
    }
    mHeld = true;
  }
  // The flags go back before the descriptor is closed, because the ioctl works through it. As a
  // local of a test body this object dies before the fixture's temporary tree, whose files could
  // not be removed from a folder that is still immutable.
  ~ImmutableDirectory() {
    Release();
    if (mFd >= 0) close(mFd);
  }
  bool Held() const { return mHeld; }
  const std::string& Why() const { return mWhy; }
  // May be called early and again from the destructor: mHeld makes the second call do nothing.
  void Release() {
    if (!mHeld) return;
    ioctl(mFd, FS_IOC_SETFLAGS, &mFlags);
    mHeld = false;
  }

 private:
  int mFd = -1;
  // The flags as they were before the immutable bit was added, kept for Release to write back.
  int mFlags = 0;
  bool mHeld = false;
  std::string mWhy;
};

// One recorded notification. It owns a reference to the subject and copies of both strings, so a
// test can inspect it long after Observe has returned.
struct Notice {
  nsCOMPtr<nsISupports> subject;
  std::string topic;
  std::u16string data;
};

// Supports weak references, so tests can register it either way. The notices sit in a plain vector
// without a lock, so it suits tests in which one thread changes the preferences.
class PrefObserver final : public nsIObserver, public nsSupportsWeakReference {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Observe(nsISupports* aSubject, const char* aTopic, const PRUnichar* aData) override {
    // A null data pointer is recorded as an empty string, since a std::u16string cannot be built
    // from null.
    mNotices.push_back({aSubject, aTopic, aData ? aData : u""});
    // Runs after the notice is stored, so a hook that unregisters this observer still leaves the
    // current notice counted.
    if (mOnObserve) mOnObserve();
    return NS_OK;
  }
  // Keeps the order of arrival and any repeats, so comparing with an expected list checks order
  // and number as well as names.
  std::vector<std::u16string> Names() const {
    std::vector<std::u16string> out;
    for (const Notice& n : mNotices) out.push_back(n.data);
    return out;
  }
  std::vector<Notice> mNotices;
  std::function<void()> mOnObserve;

 private:
  // Private, so that the object can end only through Release; tests therefore hold it in an
  // nsRefPtr and not on the stack.
  ~PrefObserver() override = default;
};

NS_IMPL_ISUPPORTS(PrefObserver, nsIObserver, nsISupportsWeakReference)

// Runs on the writers' threads: it only counts.
class Counting final : public nsIObserver {
 public:
  NS_DECL_ISUPPORTS
  explicit Counting(std::atomic<int>& aCount) : mCount(aCount) {}
  NS_IMETHOD Observe(nsISupports*, const char*, const PRUnichar*) override {
    // Several writers may be in here at once, so the increment has to be atomic.
    ++mCount;
    return NS_OK;
  }

 private:
  ~Counting() override = default;
  // Refers to the test's own counter, which must outlive this observer and its registration.
  std::atomic<int>& mCount;
};

NS_IMPL_ISUPPORTS(Counting, nsIObserver)

class nsPrefServiceTest : public ::testing::Test {
 protected:
  // All files must be in place before Start, because the service takes its values from them when
  // it comes up.
  void SetUp() override {
    WriteText(mRoot.Sub("extension/defaults/preferences/b.js"),
              "pref(\"ovelandi.logfilelimit\", 20);\n"
              "pref(\"ovelandi.download.useDefaultDir\", true);\n"
              "pref(\"ovelandi.order\", \"b\");\n"
              "lockPref(\"ovelandi.locked\", 5);\n");
    // Read before b.js: b.js wins for ovelandi.order.
    WriteText(mRoot.Sub("extension/defaults/preferences/a.js"),
              "pref(\"ovelandi.order\", \"a\");\npref(\"ovelandi.name\", \"default name\");\n");
    // Holds a well-formed statement in a file without the .js ending; a test checks that the name
    // stays unknown.
    WriteText(mRoot.Sub("extension/defaults/preferences/ignored.txt"), "pref(\"ovelandi.ignored\", 1);\n");
    WriteText(mRoot.Sub("app/defaults/preferences/app.js"), "pref(\"browser.download.folderList\", 1);\n");
    // Mixes good and bad input: a value for a locked preference, a string where the default is a
    // boolean, and a statement without its comma. The last line follows the broken one to show
    // that reading picks up again after an error.
    WriteText(mRoot.Sub("profile/prefs.js"),
              "# written earlier\n"
              "user_pref(\"ovelandi.logfilelimit\", 7);\n"
              "user_pref(\"ovelandi.name\", \"caf\\u00e9 \\\"quoted\\\"\");\n"
              "user_pref(\"ovelandi.work_online\", false);\n"
              "user_pref(\"ovelandi.locked\", 9);\n"
              "user_pref(\"ovelandi.download.useDefaultDir\", \"wrong type\");\n"
              "user_pref(\"broken\" 1);\n"
              "user_pref(\"ovelandi.after_error\", 1);\n");
    Start();
  }

  // The runtime must exist before a service can be asked for. The root branch is the service
  // object itself, seen through another interface, and it takes full preference names.
  void Start() {
    mRuntime.emplace(mRoot);
    mService = do_GetService(NS_PREFSERVICE_CONTRACTID);
    ASSERT_TRUE(mService);
    mRootBranch = do_QueryInterface(mService);
    ASSERT_TRUE(mRootBranch);
  }
  // Lets go of the fixture's references before the runtime that provided them is destroyed. The
  // temporary tree stays, so the new runtime reads what the old one left on disk.
  void Restart() {
    mRootBranch = nullptr;
    mService = nullptr;
    mRuntime.reset();
    Start();
  }
  // Gives a branch whose root is put in front of the names passed to it: "name" on the branch
  // "ovelandi." means "ovelandi.name". Two calls with the same root give different branch objects,
  // which matters when removing observers.
  nsCOMPtr<nsIPrefBranch2> Branch(const char* aRoot) {
    nsCOMPtr<nsIPrefBranch> branch;
    EXPECT_EQ(mService->GetBranch(aRoot, getter_AddRefs(branch)), NS_OK);
    nsCOMPtr<nsIPrefBranch2> observable = do_QueryInterface(branch);
    return observable;
  }
  // What the host sends at a clean shutdown: the preferences save what
  // waits for the saver, on this thread.
  void Notify(const char* aTopic) {
    nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
    ASSERT_TRUE(observers);
    // Observers are called before this returns, so a caller can read the saved file right after
    // it.
    observers->NotifyObservers(nullptr, aTopic, nullptr);
  }
  std::string Char(nsIPrefBranch* aBranch, const char* aName, nsresult* aRv = nullptr) {
    char* value = nullptr;
    nsresult rv = aBranch->GetCharPref(aName, &value);
    if (aRv) *aRv = rv;
    std::string out = value ? value : "<none>";
    nsMemory::Free(value);
    return out;
  }

  // The order of these members matters, since they are destroyed in reverse: the two service
  // pointers first, then the runtime, which may still write prefs.js, and the temporary tree last.
  ovtest::TempDir mRoot;
  std::optional<ovtest::Runtime> mRuntime;
  nsCOMPtr<nsIPrefService> mService;
  nsCOMPtr<nsIPrefBranch2> mRootBranch;
};

TEST_F(nsPrefServiceTest, DefaultsAndUserValuesFromTheFiles) {
  nsCOMPtr<nsIPrefBranch2> ov = Branch("ovelandi.");
  PRInt32 i = 0;
  // Starts out true because false is expected, so a getter that left it alone would be noticed.
  PRBool b = PR_TRUE;
  EXPECT_EQ(ov->GetIntPref("logfilelimit", &i), NS_OK);
  // The default file says 20 and the user file 7: the user value wins.
  EXPECT_EQ(i, 7);
  EXPECT_EQ(Char(ov, "name"), "caf\xC3\xA9 \"quoted\"");
  EXPECT_EQ(ov->GetBoolPref("work_online", &b), NS_OK);
  EXPECT_FALSE(b);
  EXPECT_EQ(Char(ov, "order"), "b");
  EXPECT_EQ(ov->GetIntPref("after_error", &i), NS_OK);  // the bad statement cost only itself
  EXPECT_EQ(i, 1);
  // A locked default hides the user value; a mistyped user value is dropped.
  EXPECT_EQ(ov->GetIntPref("locked", &i), NS_OK);
  EXPECT_EQ(i, 5);
  EXPECT_EQ(ov->GetBoolPref("download.useDefaultDir", &b), NS_OK);
  EXPECT_TRUE(b);
  EXPECT_EQ(mRootBranch->GetIntPref("browser.download.folderList", &i), NS_OK);
  EXPECT_EQ(i, 1);
  EXPECT_EQ(ov->GetIntPref("ignored", &i), NS_ERROR_UNEXPECTED);

  nsCOMPtr<nsIPrefBranch> defaults;
  // A default branch looks past user values: logfilelimit is 20 here though the ordinary branch
  // says 7, and work_online, which has a user value alone, does not exist.
  ASSERT_EQ(mService->GetDefaultBranch("ovelandi.", getter_AddRefs(defaults)), NS_OK);
  EXPECT_EQ(defaults->GetIntPref("logfilelimit", &i), NS_OK);
  EXPECT_EQ(i, 20);
  EXPECT_EQ(defaults->GetBoolPref("work_online", &b), NS_ERROR_UNEXPECTED);

  // The locked row has a user value even though 9 is hidden behind the default 5. The
  // useDefaultDir row has none, because its string was dropped on reading. For an unknown name the
  // queries still succeed and report the type PREF_INVALID.
  struct Case {
    const char* name;
    bool hasUser;
    bool locked;
    PRInt32 type;
  } cases[] = {
      {"logfilelimit", true, false, nsIPrefBranch::PREF_INT},
      {"name", true, false, nsIPrefBranch::PREF_STRING},
      {"work_online", true, false, nsIPrefBranch::PREF_BOOL},
      {"order", false, false, nsIPrefBranch::PREF_STRING},
      {"locked", true, true, nsIPrefBranch::PREF_INT},
      {"download.useDefaultDir", false, false, nsIPrefBranch::PREF_BOOL},
      {"missing", false, false, nsIPrefBranch::PREF_INVALID},
  };
  for (const Case& c : cases) {
    PRBool has = PR_TRUE, locked = PR_TRUE;
    PRInt32 type = -1;
    EXPECT_EQ(ov->PrefHasUserValue(c.name, &has), NS_OK);
    EXPECT_EQ(ov->PrefIsLocked(c.name, &locked), NS_OK);
    EXPECT_EQ(ov->GetPrefType(c.name, &type), NS_OK);
    EXPECT_EQ(bool(has), c.hasUser) << c.name;
    EXPECT_EQ(bool(locked), c.locked) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
  }
  char* root = nullptr;
  ASSERT_EQ(ov->GetRoot(&root), NS_OK);
  EXPECT_STREQ(root, "ovelandi.");
  nsMemory::Free(root);
}

TEST_F(nsPrefServiceTest, MissingAndMistypedPreferencesFailDistinctly) {
  nsCOMPtr<nsIPrefBranch2> ov = Branch("ovelandi.");
  PRInt32 i = 42;
  PRBool b = PR_FALSE;
  char* s = nullptr;
  // Expected result of each getter for one name. An unknown name and a name of another type give
  // different errors, so a caller can tell them apart.
  struct Case {
    const char* name;
    nsresult asInt, asBool, asChar;
  } cases[] = {
      {"nothing.here", NS_ERROR_UNEXPECTED, NS_ERROR_UNEXPECTED, NS_ERROR_UNEXPECTED},
      {"logfilelimit", NS_OK, NS_ERROR_CANNOT_CONVERT_DATA, NS_ERROR_CANNOT_CONVERT_DATA},
      {"work_online", NS_ERROR_CANNOT_CONVERT_DATA, NS_OK, NS_ERROR_CANNOT_CONVERT_DATA},
      {"name", NS_ERROR_CANNOT_CONVERT_DATA, NS_ERROR_CANNOT_CONVERT_DATA, NS_OK},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ov->GetIntPref(c.name, &i), c.asInt) << c.name;
    EXPECT_EQ(ov->GetBoolPref(c.name, &b), c.asBool) << c.name;
    EXPECT_EQ(ov->GetCharPref(c.name, &s), c.asChar) << c.name;
    nsMemory::Free(s);
    // Reset for the next round: if the getter then fails without touching s, the old pointer must
    // not be freed a second time.
    s = nullptr;
  }
  // The default fixes the type; without a default a user value may change type.
  EXPECT_EQ(ov->SetCharPref("logfilelimit", "ten"), NS_ERROR_CANNOT_CONVERT_DATA);
  // The refused string must leave the user value 7 as it was.
  EXPECT_EQ(ov->GetIntPref("logfilelimit", &i), NS_OK);
  EXPECT_EQ(i, 7);
  // work_online has a boolean user value and no default, so an integer may take its place.
  EXPECT_EQ(ov->SetIntPref("work_online", 1), NS_OK);
  EXPECT_EQ(ov->GetIntPref("work_online", &i), NS_OK);
  // On the root branch an empty name stays empty once joined to the root, and is refused as an
  // argument; a null name has an error of its own.
  EXPECT_EQ(mRootBranch->SetIntPref("", 1), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(ov->GetIntPref(nullptr, &i), NS_ERROR_INVALID_POINTER);
  EXPECT_EQ(ov->LockPref("nothing.here"), NS_ERROR_UNEXPECTED);
}

TEST_F(nsPrefServiceTest, ChangesReachPrefixDomainObservers) {
  nsRefPtr<PrefObserver> download = new PrefObserver();
  nsRefPtr<PrefObserver> viaBranch = new PrefObserver();
  nsRefPtr<PrefObserver> other = new PrefObserver();
  ASSERT_EQ(mRootBranch->AddObserver("ovelandi.download", download, PR_FALSE), NS_OK);
  ASSERT_EQ(mRootBranch->AddObserver("ovelandi.download", download, PR_FALSE), NS_OK);  // kept once
  nsCOMPtr<nsIPrefBranch2> ov = Branch("ovelandi.");
  // Joined with the branch root this domain is "ovelandi.download.", and the closing dot keeps
  // "ovelandi.downloadable" out of it.
  ASSERT_EQ(ov->AddObserver("download.", viaBranch, PR_FALSE), NS_OK);
  ASSERT_EQ(mRootBranch->AddObserver("network.proxy", other, PR_FALSE), NS_OK);

  ASSERT_EQ(mRootBranch->SetCharPref("ovelandi.download.downloadDir", "/tmp/d"), NS_OK);
  ASSERT_EQ(ov->SetBoolPref("download.useDefaultDir", PR_FALSE), NS_OK);
  ASSERT_EQ(mRootBranch->SetCharPref("ovelandi.download.downloadDir", "/tmp/d"), NS_OK);  // same: quiet
  ASSERT_EQ(ov->SetIntPref("downloadable", 3), NS_OK);  // prefix match only for "ovelandi.download"
  ASSERT_EQ(ov->SetIntPref("logfilelimit", 8), NS_OK);
  ASSERT_EQ(ov->ClearUserPref("download.useDefaultDir"), NS_OK);
  ASSERT_EQ(ov->ClearUserPref("download.useDefaultDir"), NS_OK);  // nothing left to clear: quiet

  // Seven calls give four notices here: setting downloadDir, setting useDefaultDir, setting
  // downloadable, and clearing useDefaultDir, which turns its value from false back to the default
  // true. The two calls that change nothing are silent, and logfilelimit lies outside the domain.
  std::vector<std::u16string> expected = {u"ovelandi.download.downloadDir", u"ovelandi.download.useDefaultDir",
                                          u"ovelandi.downloadable", u"ovelandi.download.useDefaultDir"};
  EXPECT_EQ(download->Names(), expected);
  // Names arrive in full, with the branch root, even for an observer registered through a branch.
  std::vector<std::u16string> underBranch = {u"ovelandi.download.downloadDir", u"ovelandi.download.useDefaultDir",
                                             u"ovelandi.download.useDefaultDir"};
  EXPECT_EQ(viaBranch->Names(), underBranch);
  EXPECT_TRUE(other->mNotices.empty());

  for (const Notice& n : download->mNotices) {
    EXPECT_EQ(n.topic, "nsPref:changed");
    // The subject is the branch the observer was registered on; for the root branch its root is
    // the empty string.
    nsCOMPtr<nsIPrefBranch> subject = do_QueryInterface(n.subject);
    ASSERT_TRUE(subject);
    char* root = nullptr;
    subject->GetRoot(&root);
    EXPECT_STREQ(root, "");
    nsMemory::Free(root);
  }
  // Compares object identity instead of pointers, because two interfaces of one object may have
  // different addresses.
  for (const Notice& n : viaBranch->mNotices) EXPECT_TRUE(SameCOMIdentity(n.subject, ov));

  // Removing: the domain and the branch must match.
  EXPECT_EQ(mRootBranch->RemoveObserver("ovelandi.down", download), NS_ERROR_FAILURE);
  // This is a new branch object with the same root, not the one used to register, so nothing
  // matches.
  EXPECT_EQ(Branch("ovelandi.")->RemoveObserver("download.", viaBranch), NS_ERROR_FAILURE);
  // One removal is enough although the observer was added twice; the change below would otherwise
  // add to its notices.
  EXPECT_EQ(mRootBranch->RemoveObserver("ovelandi.download", download), NS_OK);
  EXPECT_EQ(ov->RemoveObserver("download.", viaBranch), NS_OK);
  ASSERT_EQ(ov->SetCharPref("download.downloadDir", "/tmp/e"), NS_OK);
  EXPECT_EQ(download->mNotices.size(), expected.size());
  EXPECT_EQ(viaBranch->mNotices.size(), underBranch.size());
}

TEST_F(nsPrefServiceTest, ObserversHeldWeaklyOrRemovingThemselves) {
  nsRefPtr<PrefObserver> weak = new PrefObserver();
  ASSERT_EQ(mRootBranch->AddObserver("ovelandi.", weak, PR_TRUE), NS_OK);
  ASSERT_EQ(mRootBranch->SetIntPref("ovelandi.a", 1), NS_OK);
  EXPECT_EQ(weak->mNotices.size(), 1u);
  // The table holds no strong reference, so clearing this pointer destroys the observer while its
  // registration is still there.
  weak = nullptr;  // gone: the next change must not reach it
  ASSERT_EQ(mRootBranch->SetIntPref("ovelandi.a", 2), NS_OK);

  nsRefPtr<PrefObserver> once = new PrefObserver();
  nsRefPtr<PrefObserver> after = new PrefObserver();
  // Captures by reference on purpose: a copied nsRefPtr stored inside the observer would keep that
  // observer alive for good.
  once->mOnObserve = [&] { mRootBranch->RemoveObserver("ovelandi.", once); };
  ASSERT_EQ(mRootBranch->AddObserver("ovelandi.", once, PR_FALSE), NS_OK);
  ASSERT_EQ(mRootBranch->AddObserver("ovelandi.", after, PR_FALSE), NS_OK);
  ASSERT_EQ(mRootBranch->SetIntPref("ovelandi.a", 3), NS_OK);
  ASSERT_EQ(mRootBranch->SetIntPref("ovelandi.a", 4), NS_OK);
  // The first change reaches both observers and the second only the one that stayed. Removing an
  // entry in the middle of a notification must not make the next observer miss it.
  EXPECT_EQ(once->mNotices.size(), 1u);
  EXPECT_EQ(after->mNotices.size(), 2u);

  // An observer without weak references cannot be held weakly.
  class Plain final : public nsIObserver {
   public:
    // Knows just two interfaces, so a request for nsISupportsWeakReference is refused. It hands
    // out its pointer without counting, since the object lives on the stack.
    NS_IMETHOD QueryInterface(REFNSIID aIID, void** aResult) override {
      if (aIID.Equals(NS_GET_IID(nsIObserver)) || aIID.Equals(NS_GET_IID(nsISupports))) {
        *aResult = static_cast<nsIObserver*>(this);
        return NS_OK;
      }
      *aResult = nullptr;
      return NS_NOINTERFACE;
    }
    // Fixed counts: nothing may delete a stack object, whatever number of references is taken and
    // released.
    NS_IMETHOD_(nsrefcnt) AddRef() override { return 2; }
    NS_IMETHOD_(nsrefcnt) Release() override { return 1; }
    NS_IMETHOD Observe(nsISupports*, const char*, const PRUnichar*) override { return NS_OK; }
  } plain;
  EXPECT_EQ(mRootBranch->AddObserver("ovelandi.", &plain, PR_TRUE), NS_ERROR_INVALID_ARG);
}

TEST_F(nsPrefServiceTest, ChangesAreSavedAndSurviveARestart) {
  nsCOMPtr<nsIPrefBranch2> ov = Branch("ovelandi.");
  ASSERT_EQ(ov->SetIntPref("logfilelimit", 3), NS_OK);
  // A line feed, a backslash and quotes each need escaping in the file and must come back
  // unchanged after the restart.
  ASSERT_EQ(ov->SetCharPref("zeta", "line\nfeed \\ \"q\""), NS_OK);
  ASSERT_EQ(ov->SetBoolPref("alpha", PR_TRUE), NS_OK);
  ASSERT_EQ(ov->SetCharPref("order", "b"), NS_OK);  // equal to the default: no user value
  ASSERT_EQ(ov->ClearUserPref("work_online"), NS_OK);

  Notify("profile-before-change");
  std::string saved = ReadText(mRoot.Sub("profile/prefs.js"));
  std::vector<std::string> lines;
  // Collects the complete lines that begin with "user_pref(", which is 10 characters long, and
  // passes over any others such as a heading. A last line without a line feed would not be
  // collected.
  for (size_t start = 0, end; (end = saved.find('\n', start)) != std::string::npos; start = end + 1)
    if (saved.compare(start, 10, "user_pref(") == 0) lines.push_back(saved.substr(start, end - start));
  // The lines are sorted by name. The hidden user value 9 of the locked preference is kept. Absent
  // are work_online, which was cleared, order, which equals its default, and useDefaultDir, whose
  // user value was dropped on reading. The accented letter is written as plain UTF-8, not as the
  // escape it was read from.
  std::vector<std::string> expected = {
      "user_pref(\"ovelandi.after_error\", 1);",
      "user_pref(\"ovelandi.alpha\", true);",
      "user_pref(\"ovelandi.locked\", 9);",
      "user_pref(\"ovelandi.logfilelimit\", 3);",
      "user_pref(\"ovelandi.name\", \"caf\xC3\xA9 \\\"quoted\\\"\");",
      "user_pref(\"ovelandi.zeta\", \"line\\nfeed \\\\ \\\"q\\\"\");",
  };
  EXPECT_EQ(lines, expected) << saved;
  struct stat st;
  ASSERT_EQ(stat(mRoot.Sub("profile/prefs.js").c_str(), &st), 0);
  // Masking with 0777 leaves the permission bits alone: reading and writing for the owner, nothing
  // for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(TemporaryFiles(mRoot.Sub("profile"), "prefs.js"), 0);

  Restart();
  // The old branch belongs to the service that has just gone, so a new one is fetched.
  ov = Branch("ovelandi.");
  PRInt32 i = 0;
  PRBool b = PR_FALSE;
  EXPECT_EQ(ov->GetIntPref("logfilelimit", &i), NS_OK);
  EXPECT_EQ(i, 3);
  EXPECT_EQ(Char(ov, "zeta"), "line\nfeed \\ \"q\"");
  EXPECT_EQ(ov->GetBoolPref("alpha", &b), NS_OK);
  EXPECT_TRUE(b);
  // A removal has to survive the restart as well: work_online had no default, so it is now
  // unknown.
  EXPECT_EQ(ov->GetBoolPref("work_online", &b), NS_ERROR_UNEXPECTED);
  PRBool has = PR_TRUE;
  EXPECT_EQ(ov->PrefHasUserValue("order", &has), NS_OK);
  EXPECT_FALSE(has);
}

TEST_F(nsPrefServiceTest, ReadingAnotherUserFileReplacesUserValuesAndNotifies) {
  nsRefPtr<PrefObserver> watcher = new PrefObserver();
  ASSERT_EQ(mRootBranch->AddObserver("ovelandi.", watcher, PR_FALSE), NS_OK);
  // Has the same logfilelimit as the current user file, one new name, and none of the other user
  // values.
  WriteText(mRoot.Sub("other.js"),
            "user_pref(\"ovelandi.logfilelimit\", 7);\nuser_pref(\"ovelandi.fresh\", \"x\");\n");
  ASSERT_EQ(mService->ReadUserPrefs(LocalFile(mRoot.Sub("other.js"))), NS_OK);
  // logfilelimit kept its value; name, work_online, locked's hidden value and after_error went.
  std::vector<std::u16string> expected = {u"ovelandi.after_error", u"ovelandi.fresh", u"ovelandi.name",
                                          u"ovelandi.work_online"};
  // Notices come sorted by name, and only where the visible value differs. For example, name falls
  // back to its default, while locked showed 5 before and still shows 5 without its user value.
  EXPECT_EQ(watcher->Names(), expected);
  ASSERT_EQ(mRootBranch->SetIntPref("ovelandi.saved_here", 1), NS_OK);
  Notify("profile-before-change");
  // The file read last becomes the one that is saved to, so the profile's own file must not
  // receive the new value.
  EXPECT_NE(ReadText(mRoot.Sub("other.js")).find("ovelandi.saved_here"), std::string::npos);
  EXPECT_EQ(ReadText(mRoot.Sub("profile/prefs.js")).find("ovelandi.saved_here"), std::string::npos);

  // A profile change reads the profile's file again.
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
  ASSERT_TRUE(observers);
  observers->NotifyObservers(nullptr, "profile-do-change", u"startup");
  PRInt32 i = 0;
  // after_error is back because prefs.js has it; saved_here went to other.js alone and is gone
  // again.
  EXPECT_EQ(mRootBranch->GetIntPref("ovelandi.after_error", &i), NS_OK);
  EXPECT_EQ(mRootBranch->GetIntPref("ovelandi.saved_here", &i), NS_ERROR_UNEXPECTED);

  // A directory cannot be read as a file: the current file stays the target.
  EXPECT_NE(mService->ReadUserPrefs(LocalFile(mRoot.Sub("profile"))), NS_OK);
  // The failed read must not have thrown away the user values already loaded.
  EXPECT_EQ(mRootBranch->GetIntPref("ovelandi.after_error", &i), NS_OK);
  mRootBranch->RemoveObserver("ovelandi.", watcher);
}

TEST_F(nsPrefServiceTest, ComplexValuesFilesAndStrings) {
  nsCOMPtr<nsIPrefBranch2> ov = Branch("ovelandi.");
  nsCOMPtr<nsIFile> dir = LocalFile(mRoot.Sub("downloads dir/\xC3\xA9"));
  ASSERT_EQ(ov->SetComplexValue("download.downloadDir", NS_GET_IID(nsILocalFile), dir), NS_OK);
  // A file value is stored as its path in UTF-8, so it can also be read as an ordinary string. The
  // folder itself is never created here.
  EXPECT_EQ(Char(ov, "download.downloadDir"), mRoot.Sub("downloads dir/\xC3\xA9"));
  nsCOMPtr<nsILocalFile> back;
  ASSERT_EQ(ov->GetComplexValue("download.downloadDir", NS_GET_IID(nsILocalFile), getter_AddRefs(back)), NS_OK);
  EXPECT_EQ(PathOf(back), mRoot.Sub("downloads dir/\xC3\xA9"));

  nsCOMPtr<nsISupportsString> text;
  ASSERT_EQ(NS_NewSupportsString(nsString(u"\u20AC and \U0001F600"), getter_AddRefs(text)), NS_OK);
  ASSERT_EQ(ov->SetComplexValue("greeting", NS_GET_IID(nsISupportsString), text), NS_OK);
  // The euro sign takes three bytes in UTF-8. The second character is a surrogate pair in UTF-16
  // and must become one sequence of four bytes, not two separate ones.
  EXPECT_EQ(Char(ov, "greeting"), "\xE2\x82\xAC and \xF0\x9F\x98\x80");
  nsCOMPtr<nsISupportsString> readBack;
  ASSERT_EQ(ov->GetComplexValue("greeting", NS_GET_IID(nsISupportsString), getter_AddRefs(readBack)), NS_OK);
  nsString data;
  readBack->GetData(data);
  EXPECT_TRUE(data.Storage() == u"\u20AC and \U0001F600");

  nsCOMPtr<nsILocalFile> none;
  EXPECT_EQ(ov->GetComplexValue("missing", NS_GET_IID(nsILocalFile), getter_AddRefs(none)), NS_ERROR_UNEXPECTED);
  EXPECT_EQ(ov->GetComplexValue("logfilelimit", NS_GET_IID(nsILocalFile), getter_AddRefs(none)),
            NS_ERROR_CANNOT_CONVERT_DATA);
  // Storing the string succeeds, since it is just text; it fails when read as a file, which needs
  // an absolute path.
  ASSERT_EQ(ov->SetCharPref("relative", "not/absolute"), NS_OK);
  EXPECT_TRUE(NS_FAILED(ov->GetComplexValue("relative", NS_GET_IID(nsILocalFile), getter_AddRefs(none))));
  // The preference exists and is a string, so the interface asked for is the sole reason to
  // refuse.
  EXPECT_EQ(ov->GetComplexValue("greeting", NS_GET_IID(nsIObserver), getter_AddRefs(none)), NS_NOINTERFACE);
}

TEST_F(nsPrefServiceTest, ChildListsDeleteAndResetBranches) {
  nsCOMPtr<nsIPrefBranch2> ov = Branch("ovelandi.");
  // Copies the names into strings of its own before freeing the array and its entries, which
  // belong to the caller. The names are relative to the branch.
  auto children = [&](const char* aStart) {
    PRUint32 count = 0;
    char** names = nullptr;
    EXPECT_EQ(ov->GetChildList(aStart, &count, &names), NS_OK);
    std::vector<std::string> out(names, names + count);
    NS_FREE_XPCOM_ALLOCATED_POINTER_ARRAY(count, names);
    return out;
  };
  ASSERT_EQ(ov->SetIntPref("download.extra", 1), NS_OK);
  ASSERT_EQ(ov->SetIntPref("downloads", 1), NS_OK);
  // The start is a plain text prefix: with the dot "downloads" is left out, and without it
  // "downloads" is listed too.
  EXPECT_EQ(children("download."), (std::vector<std::string>{"download.extra", "download.useDefaultDir"}));
  EXPECT_EQ(children("download"),
            (std::vector<std::string>{"download.extra", "download.useDefaultDir", "downloads"}));

  nsRefPtr<PrefObserver> watcher = new PrefObserver();
  // An empty domain on this branch covers every name under "ovelandi.".
  ASSERT_EQ(ov->AddObserver("", watcher, PR_FALSE), NS_OK);
  // Unlike the child list, this takes "download" as a whole part of the name. It removes defaults
  // as well: useDefaultDir had nothing but a default, and it disappears from the list.
  ASSERT_EQ(ov->DeleteBranch("download"), NS_OK);  // not "downloads"
  EXPECT_EQ(children("download"), std::vector<std::string>{"downloads"});
  EXPECT_EQ(watcher->Names(), (std::vector<std::u16string>{u"ovelandi.download.extra",
                                                           u"ovelandi.download.useDefaultDir"}));
  // Drops user values and keeps defaults: logfilelimit goes from 7 back to 20, while downloads,
  // which had no default, is gone.
  ASSERT_EQ(ov->ResetBranch(""), NS_OK);
  PRInt32 i = 0;
  EXPECT_EQ(ov->GetIntPref("logfilelimit", &i), NS_OK);
  EXPECT_EQ(i, 20);
  EXPECT_EQ(ov->GetIntPref("downloads", &i), NS_ERROR_UNEXPECTED);
  Notify("xpcom-shutdown");
  // Not one user line under "ovelandi." may remain, so the hidden value of the locked preference
  // has to be gone too.
  EXPECT_EQ(ReadText(mRoot.Sub("profile/prefs.js")).find("user_pref(\"ovelandi."), std::string::npos);
  ov->RemoveObserver("", watcher);
}

TEST_F(nsPrefServiceTest, ConcurrentWritersAndAnObserver) {
  std::atomic<int> heard{0};
  nsCOMPtr<nsIObserver> counting = new Counting(heard);
  // As a prefix this matches all the names the threads use, "ovelandi.thread0" to
  // "ovelandi.thread3".
  ASSERT_EQ(mRootBranch->AddObserver("ovelandi.thread", counting, PR_FALSE), NS_OK);
  const int kThreads = 4, kWrites = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing t; the rest may be
    // taken by reference, as the threads are joined before it goes.
    threads.emplace_back([&, t] {
      std::string name = "ovelandi.thread" + std::to_string(t);
      // Every number differs from the one before it, so no write is silent and the total must be 4
      // times 25, or 100.
      for (int n = 1; n <= kWrites; ++n) mRootBranch->SetIntPref(name.c_str(), n);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(heard.load(), kThreads * kWrites);
  mRootBranch->RemoveObserver("ovelandi.thread", counting);

  Restart();
  for (int t = 0; t < kThreads; ++t) {
    PRInt32 i = 0;
    std::string name = "ovelandi.thread" + std::to_string(t);
    EXPECT_EQ(mRootBranch->GetIntPref(name.c_str(), &i), NS_OK);
    EXPECT_EQ(i, kWrites) << name;  // the last save holds every thread's last value
  }
}

// Counts the renames onto one file of a directory: each is one save. The
// kernel merges an event with a like one not yet read, so the creations of
// the temporary file are watched too: they stand between two renames.
class RenameCounter {
 public:
  // Create it before the first change that should be counted, since inotify reports only what
  // happens after the watch is set. The descriptor does not block, so Count can stop once no
  // events are left.
  RenameCounter(const std::string& aDir, const std::string& aName) : mName(aName) {
    mFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(mFd, 0);
    EXPECT_GE(inotify_add_watch(mFd, aDir.c_str(), IN_MOVED_TO | IN_CREATE), 0);
  }
  ~RenameCounter() { close(mFd); }
  // Gives the total since construction, not since the last call: reading uses the events up, and
  // mCount keeps the sum.
  int Count() {
    // Events are read in place through a cast pointer, so the buffer needs the alignment of the
    // event structure.
    alignas(inotify_event) char buf[4096];
    for (;;) {
      ssize_t n = read(mFd, buf, sizeof(buf));
      if (n <= 0) break;
      for (char* p = buf; p < buf + n;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        // Creations are read and passed over here. The length is tested before the name, which is
        // present only when it is not zero.
        if ((e->mask & IN_MOVED_TO) && e->len && mName == e->name) ++mCount;
        // Events vary in size: a fixed header, then len bytes of name including its padding.
        p += sizeof(inotify_event) + e->len;
      }
    }
    return mCount;
  }

 private:
  int mFd;
  std::string mName;
  int mCount = 0;
};

// Polls until aDone or the time is up; the changes are on disk only when
// the saver has written them.
bool WaitFor(const std::function<bool()>& aDone, std::chrono::milliseconds aLimit) {
  auto end = std::chrono::steady_clock::now() + aLimit;
  // The condition is tested before the clock, so one that already holds succeeds whatever the
  // limit. The steady clock keeps changes of the system time out of the wait.
  while (!aDone()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST_F(nsPrefServiceTest, ChangesAreSavedOnceAfterTheDelay) {
  const std::string file = mRoot.Sub("profile/prefs.js");
  RenameCounter saves(mRoot.Sub("profile"), "prefs.js");
  auto holds = [&](const std::string& aText) { return ReadText(file).find(aText) != std::string::npos; };

  // Taken before the first change, so the time measured up to the save cannot come out shorter
  // than the saver's own wait.
  auto start = std::chrono::steady_clock::now();
  for (int n = 1; n <= 200; ++n) ASSERT_EQ(mRootBranch->SetIntPref("ovelandi.burst", n), NS_OK);
  ASSERT_EQ(mRootBranch->SetCharPref("ovelandi.burst.last", "done"), NS_OK);
  // Measured before the checks below, so that reading the file does not count towards the burst.
  auto burst = std::chrono::steady_clock::now() - start;
  // The saver waits the delay after the first change, so nothing is on disk yet.
  EXPECT_FALSE(holds("ovelandi.burst"));
  EXPECT_EQ(saves.Count(), 0);
  ASSERT_LT(burst, nsPrefTable::kSaveDelay) << "the burst must fit in one delay for one save";

  // Without any shutdown, what a crash would leave: the changes are on disk
  // within the delay (and a little slack for a loaded machine).
  ASSERT_TRUE(WaitFor([&] { return holds("user_pref(\"ovelandi.burst.last\", \"done\");"); },
                      nsPrefTable::kSaveDelay + std::chrono::milliseconds(1500)));
  auto saved = std::chrono::steady_clock::now() - start;
  // Polling can notice the file late but not early, so this lower limit holds on a slow machine as
  // well.
  EXPECT_GE(saved, nsPrefTable::kSaveDelay);
  // The one write must hold the last number of the burst, not one from the middle.
  EXPECT_TRUE(holds("user_pref(\"ovelandi.burst\", 200);"));
  EXPECT_EQ(saves.Count(), 1) << "201 changes, one write";

  // Nothing unsaved: the shutdown topics write nothing.
  Notify("profile-before-change");
  Notify("xpcom-shutdown");
  EXPECT_EQ(saves.Count(), 1);

  // Changed again: each topic writes at once, on the notifying thread.
  int expected = 1;
  for (const char* topic : {"profile-before-change", "xpcom-shutdown"}) {
    SCOPED_TRACE(topic);
    // The topic also serves as the value, so each round looks for text that no earlier save has
    // written.
    ASSERT_EQ(mRootBranch->SetCharPref("ovelandi.burst.last", topic), NS_OK);
    EXPECT_FALSE(holds(topic));
    Notify(topic);
    EXPECT_TRUE(holds(std::string("user_pref(\"ovelandi.burst.last\", \"") + topic + "\");"));
    // Two after the first topic and three after the second.
    EXPECT_EQ(saves.Count(), ++expected);
  }
  // The saver, woken for those changes, finds them saved.
  std::this_thread::sleep_for(nsPrefTable::kSaveDelay + std::chrono::milliseconds(200));
  // One save by the saver and one for each of the two topics; a fourth would mean that saved
  // changes were written again.
  EXPECT_EQ(saves.Count(), 3);
  EXPECT_EQ(TemporaryFiles(mRoot.Sub("profile"), "prefs.js"), 0);
}

// A change, then the service goes without any topic (a host that only
// stops the runtime): the change is saved on the way out.
TEST_F(nsPrefServiceTest, UnsavedChangesAreWrittenWhenTheServiceGoes) {
  ASSERT_EQ(mRootBranch->SetIntPref("ovelandi.late", 5), NS_OK);
  Restart();
  PRInt32 i = 0;
  EXPECT_EQ(mRootBranch->GetIntPref("ovelandi.late", &i), NS_OK);
  EXPECT_EQ(i, 5);
}

// A save that fails leaves the changes unsaved: the next flush writes them.
TEST_F(nsPrefServiceTest, AFailedSaveIsTriedAgain) {
  const std::string file = mRoot.Sub("profile/prefs.js");
  // No temporary file can be made in an immutable folder, even by root.
  ImmutableDirectory frozen(mRoot.Sub("profile"));
  // Making a folder immutable needs a privilege and support from the file system; without them a
  // failed save cannot be staged this way, so the test is skipped.
  if (!frozen.Held()) GTEST_SKIP() << "cannot make the profile folder immutable: " << frozen.Why();
  ASSERT_EQ(mRootBranch->SetIntPref("ovelandi.retry", 1), NS_OK);
  Notify("profile-before-change");
  EXPECT_EQ(ReadText(file).find("ovelandi.retry"), std::string::npos);
  // The flag is on the folder and not on prefs.js, which could still be written in place. Finding
  // its old content shows that the save goes through a new file.
  EXPECT_NE(ReadText(file).find("ovelandi.logfilelimit"), std::string::npos) << "the old file stays whole";
  // Must come before the next topic, so that this flush can create and rename its file again.
  frozen.Release();
  Notify("xpcom-shutdown");
  EXPECT_NE(ReadText(file).find("user_pref(\"ovelandi.retry\", 1);"), std::string::npos);
}

// Its destructor unregisters it, as observers commonly do.
class SelfRemovingObserver final : public nsIObserver, public nsSupportsWeakReference {
 public:
  NS_DECL_ISUPPORTS
  SelfRemovingObserver(nsIPrefBranch2* aBranch, const char* aDomain) : mBranch(aBranch), mDomain(aDomain) {}
  NS_IMETHOD Observe(nsISupports*, const char*, const PRUnichar*) override { return NS_OK; }

 private:
  // Runs on whichever thread drops the last reference. The branch is held strongly, so it is still
  // there for this call.
  ~SelfRemovingObserver() override { mBranch->RemoveObserver(mDomain, this); }
  nsCOMPtr<nsIPrefBranch2> mBranch;
  // Not a copy: the caller's string must outlive the observer, as the literal used below does.
  const char* mDomain;
};
NS_IMPL_ISUPPORTS(SelfRemovingObserver, nsIObserver, nsISupportsWeakReference)

// A notification resolves weakly held observers while another thread
// drops them: when the notifying thread ends up with the last reference,
// the destructor's RemoveObserver runs there, and must not find the
// table's lock held.
TEST_F(nsPrefServiceTest, AnObserverRemovingItselfInItsDestructorDoesNotDeadlock) {
  std::atomic<bool> stop{false};
  std::atomic<int> dropped{0};
  std::thread churn([&] {
    // These are the owning references, since the table holds the observers weakly. Round 16
    // overwrites slot 0 and lets go of the observer made in round 0, so at most the latest 16 stay
    // owned here.
    std::vector<nsRefPtr<SelfRemovingObserver>> ring(16);
    for (size_t i = 0; !stop; ++i) {
      nsRefPtr<SelfRemovingObserver> fresh = new SelfRemovingObserver(mRootBranch, "ovelandi.elsewhere");
      EXPECT_EQ(mRootBranch->AddObserver("ovelandi.elsewhere", fresh, PR_TRUE), NS_OK);
      ring[i % ring.size()] = fresh;  // drops the oldest, perhaps while it is being resolved
      ++dropped;
    }
  });
  std::thread writer([&] {
    // The number differs each time, so none of the 20000 writes is a silent one.
    for (int n = 1; n <= 20000; ++n) mRootBranch->SetIntPref("ovelandi.watched", n);
    // Ends both the other thread's loop and the wait below.
    stop = true;
  });
  // A deadlock never returns: give up loudly instead of hanging the run.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!stop && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!stop) {
    ADD_FAILURE() << "the writer did not finish: deadlocked";
    // Leaves without running destructors: joining a stuck thread would hang, and destroying a
    // std::thread that is still joinable would end the program without the message.
    std::_Exit(1);
  }
  writer.join();
  churn.join();
  EXPECT_GT(dropped.load(), 0);
}

// Four threads change preferences in a tight loop while producers add
// weak observers and let them go at once.
TEST_F(nsPrefServiceTest, WeakObserversLetGoWhileFourThreadsChangePrefs) {
  // Supplies the shared stress run with the calls for this table: add, remove, and one change per
  // turn of a telling thread.
  ovtest::WeakObserverChurn churn;
  churn.add = [&](nsIObserver* aObserver) { return mRootBranch->AddObserver("ovelandi.crowd", aObserver, PR_TRUE); };
  churn.remove = [&](nsIObserver* aObserver) { return mRootBranch->RemoveObserver("ovelandi.crowd", aObserver); };
  std::vector<std::string> names;
  for (int t = 0; t < churn.tellers; ++t) names.push_back("ovelandi.crowd." + std::to_string(t));
  // Sized before the threads start. Each teller touches just its own element, so no lock is needed
  // and nothing moves.
  std::vector<PRInt32> values(churn.tellers, 0);
  churn.tell = [&](int aTeller) {
    // Counting up makes every write differ from the one before, so each is a real change.
    EXPECT_EQ(mRootBranch->SetIntPref(names[aTeller].c_str(), ++values[aTeller]), NS_OK);
  };
  ovtest::RunWeakObserverChurn(churn);
  EXPECT_EQ(ovtest::SlowMortalObserver::sDyingCalls.load(), 0) << "an observer was notified while being destroyed";
  // The table still serves a new observer, once.
  nsRefPtr<PrefObserver> last = new PrefObserver();
  ASSERT_EQ(mRootBranch->AddObserver("ovelandi.crowd", last, PR_TRUE), NS_OK);
  ASSERT_EQ(mRootBranch->SetIntPref("ovelandi.crowd.last", 1), NS_OK);
  EXPECT_EQ(last->mNotices.size(), 1u);
  EXPECT_EQ(mRootBranch->RemoveObserver("ovelandi.crowd", last), NS_OK);
}

// An observer allocated where a dead one lived (the allocator hands the
// same block out again) is a new observer: it is registered, notified and
// removable. The dead entry is still in the table, since only a
// notification prunes it.
TEST_F(nsPrefServiceTest, ANewObserverAtADeadOnesAddressIsRegistered) {
  nsRefPtr<PrefObserver> first = new PrefObserver();
  ASSERT_EQ(mRootBranch->AddObserver("ovelandi.reuse", first, PR_TRUE), NS_OK);
  // Kept as a bare address for comparing; it is not followed once the object is gone.
  void* address = first.get();
  first = nullptr;
  nsRefPtr<PrefObserver> second;
  // Each miss is freed before the next allocation, so the allocator gets the chance to hand the
  // wanted block out. After the loop second is set only if the address matched.
  for (int attempt = 0; attempt < 10000; ++attempt) {
    second = new PrefObserver();
    if (static_cast<void*>(second.get()) == address) break;
    second = nullptr;
  }
  // A sanitizer's allocator never reuses at once; a release build does.
  if (!second) second = new PrefObserver();
  // Notes in the test report whether the address really was reused, since the checks below run
  // either way.
  RecordProperty("address_reused", static_cast<void*>(second.get()) == address ? "yes" : "no");

  // The values written are 1, 3, 2, 3 and, after the loop, 4. Neighbours always differ, so a
  // missing notice cannot be blamed on an unchanged value.
  for (PRBool weak : {PR_TRUE, PR_FALSE}) {
    SCOPED_TRACE(weak ? "held weakly" : "held strongly");
    second->mNotices.clear();
    ASSERT_EQ(mRootBranch->AddObserver("ovelandi.reuse", second, weak), NS_OK);
    ASSERT_EQ(mRootBranch->SetIntPref("ovelandi.reuse.value", weak ? 1 : 2), NS_OK);
    EXPECT_EQ(second->mNotices.size(), 1u) << "registered, not taken for the dead observer";
    EXPECT_EQ(mRootBranch->RemoveObserver("ovelandi.reuse", second), NS_OK);
    ASSERT_EQ(mRootBranch->SetIntPref("ovelandi.reuse.value", 3), NS_OK);
    EXPECT_EQ(second->mNotices.size(), 1u) << "removed";
    // A second removal must fail, which shows that the first took away the only entry.
    EXPECT_EQ(mRootBranch->RemoveObserver("ovelandi.reuse", second), NS_ERROR_FAILURE);
    // The dead observer's entry is pruned by now: the next round starts
    // with a dead entry again.
    nsRefPtr<PrefObserver> doomed = new PrefObserver();
    // The observer dies at the end of the round, as this registration does not keep it alive.
    ASSERT_EQ(mRootBranch->AddObserver("ovelandi.reuse", doomed, PR_TRUE), NS_OK);
  }
  // Registered once whether asked weakly or strongly, and removed once.
  ASSERT_EQ(mRootBranch->AddObserver("ovelandi.reuse", second, PR_TRUE), NS_OK);
  ASSERT_EQ(mRootBranch->AddObserver("ovelandi.reuse", second, PR_FALSE), NS_OK);
  second->mNotices.clear();
  ASSERT_EQ(mRootBranch->SetIntPref("ovelandi.reuse.value", 4), NS_OK);
  // One notice for two registrations: the strong request did not add a second entry beside the
  // weak one.
  EXPECT_EQ(second->mNotices.size(), 1u);
  EXPECT_EQ(mRootBranch->RemoveObserver("ovelandi.reuse", second), NS_OK);
  EXPECT_EQ(mRootBranch->RemoveObserver("ovelandi.reuse", second), NS_ERROR_FAILURE);
}

}  // namespace
