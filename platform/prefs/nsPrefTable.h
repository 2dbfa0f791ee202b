// The preference tree shared by the service and all its branches: values,
// observers and the user file. Every method may be called from any
// thread; observers run on the caller's thread after the table's lock has
// been released. A change of a user value marks the table dirty; a saver
// thread of the table writes the user file kSaveDelay after the first
// unsaved change, so a crash loses at most that much. Flush saves at once
// on the caller's thread; destruction flushes.
#ifndef OV_PLATFORM_PREFS_NSPREFTABLE_H_
#define OV_PLATFORM_PREFS_NSPREFTABLE_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIObserver.h"
#include "nsIPrefBranch.h"
#include "nsIWeakReference.h"
#include "nsWeakReference.h"
#include "nsPrefFileParser.h"

class nsPrefTable {
 public:
  static constexpr std::chrono::milliseconds kSaveDelay{500};

  nsPrefTable() = default;
  ~nsPrefTable();
  nsPrefTable(const nsPrefTable&) = delete;
  nsPrefTable& operator=(const nsPrefTable&) = delete;

  // aDefault selects the default layer; otherwise the visible value (the
  // user value unless absent or locked, else the default).
  PRInt32 GetType(const std::string& aName, bool aDefault);
  nsresult Get(const std::string& aName, bool aDefault, nsPrefValue::Type aType, nsPrefValue& aValue);
  nsresult Set(const std::string& aName, bool aDefault, const nsPrefValue& aValue);
  nsresult ClearUser(const std::string& aName);
  nsresult SetLocked(const std::string& aName, bool aLocked);
  bool HasUserValue(const std::string& aName);
  bool IsLocked(const std::string& aName);
  // Existing names under aPrefix, sorted.
  std::vector<std::string> Names(const std::string& aPrefix);
  void DeleteBranch(const std::string& aPrefix);
  void ResetBranch(const std::string& aPrefix);

  // Replaces every default by the statements of aFiles (read in order);
  // user values stay.
  void ReadDefaults(const std::vector<std::string>& aFiles);
  // Replaces every user value by those of aPath (missing: none). On
  // success the file becomes the save target; unsaved changes go to the
  // previous target first. A file that exists but cannot be read keeps
  // the old values and target, so that it is never overwritten with less
  // than it held.
  nsresult ReadUser(const std::string& aPath);
  void ClearAll();
  void ClearAllUser();
  // Writes the user values to aPath (empty: the save target) at once.
  nsresult Save(const std::string& aPath);
  // Writes the save target at once when it misses changes.
  nsresult Flush();
  std::string UserFile();

  nsresult AddObserver(const std::string& aPrefix, nsIObserver* aObserver, bool aHoldWeak,
                       nsIPrefBranch* aSubject);
  nsresult RemoveObserver(const std::string& aPrefix, nsIObserver* aObserver, nsIPrefBranch* aSubject);
  // Drops every observer (and so the branches they hold).
  void DropObservers();

 private:
  struct Pref {
    std::optional<nsPrefValue> defaultValue;
    std::optional<nsPrefValue> userValue;
    bool locked = false;
    const nsPrefValue* Visible() const {
      if (userValue && !locked) return &*userValue;
      return defaultValue ? &*defaultValue : nullptr;
    }
    bool Empty() const { return !defaultValue && !userValue; }
  };
  struct Observer {
    std::string prefix;
    // Compared only, and only while strong keeps it alive: a weak entry
    // is known by its weak reference, since a dead observer's address may
    // be a new one's.
    nsISupports* identity;
    nsCOMPtr<nsIObserver> strong;
    nsCOMPtr<nsIWeakReference> weak;
    // Not a reference: the observer behind weak, held through
    // ns_impl::WeakHolder while it is told; null when weak is not the
    // platform's own (it is then queried).
    nsIObserver* weakObserver = nullptr;
    const ns_impl::WeakLiveness* weakAlive = nullptr;  // weak's, with weakObserver
    nsCOMPtr<nsIPrefBranch> subject;
  };
  using Snapshot = std::map<std::string, nsPrefValue>;

  // Runs aChange under the lock (it answers whether user values changed)
  // and tells the observers of the names whose visible value changed,
  // after saving. aNames: the names aChange may touch; null for any.
  void Change(const std::vector<std::string>* aNames,
              const std::function<bool(std::map<std::string, Pref>&)>& aChange);
  Snapshot VisibleValues() const;
  void Notify(const std::vector<std::string>& aNames);
  std::string Serialize() const;
  // Whether an entry is this observer's on this prefix and subject.
  static bool Matches(const Observer& aEntry, const std::string& aPrefix, nsIPrefBranch* aSubject,
                      nsISupports* aIdentity, nsIWeakReference* aWeak);
  // Under mLock: the user values changed since the last save.
  void MarkDirty();
  void RunSaver();

  std::mutex mLock;        // guards everything below
  std::mutex mSaveLock;    // orders the writers of the user file
  std::map<std::string, Pref> mPrefs;
  std::vector<Observer> mObservers;
  std::string mUserFile;
  bool mDirty = false;     // the save target misses changes
  std::chrono::steady_clock::time_point mDirtySince;
  bool mSaveFailing = false;  // the last save failed (logged once per run of failures)
  bool mStopping = false;
  std::condition_variable mSaverWake;
  std::thread mSaver;      // started by the first change
};

#endif  // OV_PLATFORM_PREFS_NSPREFTABLE_H_
