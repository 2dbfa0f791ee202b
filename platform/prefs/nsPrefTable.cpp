/*
 * Keeps the preferences in one sorted map, where an entry can hold a default, a user value and a
 * lock, and keeps the user file and the observers in step with it. Writers hand a lambda to
 * Change, which runs it under mLock, marks the table dirty if the lambda returns true and, after
 * unlocking, has Notify report the names whose visible value differs. A dirty table is written by
 * the saver thread after a delay or sooner by Flush, both through Save. Where both locks are
 * needed, mSaveLock is taken before mLock. Until ReadUser has named a user file, changes are not
 * saved on their own.
 */
#include "nsPrefTable.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "../io/nsIOErrors.h"
#include "nsAtomicFile.h"
#include "nsIPrefBranch2.h"
#include "nsIWeakReferenceUtils.h"
#include "nsString.h"

#define OV_LOG_MODULE "prefs"

namespace {

// A missing file reads as empty with aMissing set.
nsresult ReadWholeFile(const std::string& aPath, std::string& aText, bool& aMissing) {
  // A read error in the middle leaves the part already read in aText, so callers must check the
  // result before parsing it.
  aText.clear();
  aMissing = false;
  int fd = open(aPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      aMissing = true;
      return NS_OK;
    }
    return NS_ErrorForErrno(errno);
  }
  char buf[16384];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is copied first because close may overwrite it.
      int err = errno;
      close(fd);
      return NS_ErrorForErrno(err);
    }
    if (n == 0) break;
    aText.append(buf, size_t(n));
  }
  close(fd);
  return NS_OK;
}

PRInt32 TypeCode(nsPrefValue::Type aType) {
  switch (aType) {
    case nsPrefValue::eString: return nsIPrefBranch::PREF_STRING;
    case nsPrefValue::eInt: return nsIPrefBranch::PREF_INT;
    case nsPrefValue::eBool: return nsIPrefBranch::PREF_BOOL;
  }
  // Reached only if aType holds a number outside the enum.
  return nsIPrefBranch::PREF_INVALID;
}

bool StartsWith(const std::string& aText, const std::string& aPrefix) {
  return aText.size() >= aPrefix.size() && aText.compare(0, aPrefix.size(), aPrefix) == 0;
}

void LogParseErrors(const std::string& aPath, const std::vector<nsPrefParseError>& aErrors) {
  for (const nsPrefParseError& e : aErrors)
    NS_LogPlatformMessage(1, OV_LOG_MODULE, __FILE__, __LINE__, nullptr, 2, "%s:%u: %s, statement skipped",
                          aPath.c_str(), e.line, e.message.c_str());
}

}  // namespace

PRInt32 nsPrefTable::GetType(const std::string& aName, bool aDefault) {
  std::lock_guard<std::mutex> lock(mLock);
  auto it = mPrefs.find(aName);
  if (it == mPrefs.end()) return nsIPrefBranch::PREF_INVALID;
  // With aDefault the default alone counts, even when a user value hides it; otherwise Visible()
  // picks the value in force. A name with only a user value therefore has no type on a default
  // branch.
  const nsPrefValue* v = aDefault ? (it->second.defaultValue ? &*it->second.defaultValue : nullptr)
                                  : it->second.Visible();
  return v ? TypeCode(v->type) : nsIPrefBranch::PREF_INVALID;
}

nsresult nsPrefTable::Get(const std::string& aName, bool aDefault, nsPrefValue::Type aType, nsPrefValue& aValue) {
  std::lock_guard<std::mutex> lock(mLock);
  auto it = mPrefs.find(aName);
  if (it == mPrefs.end()) return NS_ERROR_UNEXPECTED;
  const nsPrefValue* v = aDefault ? (it->second.defaultValue ? &*it->second.defaultValue : nullptr)
                                  : it->second.Visible();
  if (!v) return NS_ERROR_UNEXPECTED;
  // Values are not converted: asking for an int where a string is stored is an error, distinct
  // from the one for a missing value. aValue is left as it was on failure.
  if (v->type != aType) return NS_ERROR_CANNOT_CONVERT_DATA;
  aValue = *v;
  return NS_OK;
}

nsresult nsPrefTable::Set(const std::string& aName, bool aDefault, const nsPrefValue& aValue) {
  // The parser refuses empty names and NUL bytes in strings, so storing either would write a
  // statement that is lost at the next start.
  if (aName.empty()) return NS_ERROR_INVALID_ARG;
  if (aValue.type == nsPrefValue::eString && aValue.str.find('\0') != std::string::npos)
    return NS_ERROR_INVALID_ARG;
  nsresult rv = NS_OK;
  std::vector<std::string> names{aName};
  Change(&names, [&](std::map<std::string, Pref>& aPrefs) {
    // operator[] creates an entry for a new name. No path below leaves it without a value, because
    // each early return requires a default or a user value to be there already.
    Pref& p = aPrefs[aName];
    bool userChanged = false;
    if (aDefault) {
      if (p.defaultValue && p.defaultValue->type != aValue.type) {
        rv = NS_ERROR_CANNOT_CONVERT_DATA;
        return false;
      }
      // The default fixes the type; a user value of another kind cannot stay.
      if (p.userValue && p.userValue->type != aValue.type) {
        p.userValue.reset();
        userChanged = true;
      }
      p.defaultValue = aValue;
      // Defaults are not written to the user file, so a save is due only if a user value was
      // dropped.
      return userChanged;
    }
    if (p.defaultValue && p.defaultValue->type != aValue.type) {
      rv = NS_ERROR_CANNOT_CONVERT_DATA;
      if (p.Empty()) aPrefs.erase(aName);
      return false;
    }
    // A user value equal to the default is no user value: prefs.js then
    // follows later changes of the default.
    if (p.defaultValue && *p.defaultValue == aValue && !p.locked) {
      userChanged = p.userValue.has_value();
      p.userValue.reset();
      return userChanged;
    }
    if (p.userValue && *p.userValue == aValue) return false;
    p.userValue = aValue;
    return true;
  });
  return rv;
}

// Succeeds without a save when there is no user value to clear, including for an unknown name.
nsresult nsPrefTable::ClearUser(const std::string& aName) {
  std::vector<std::string> names{aName};
  Change(&names, [&](std::map<std::string, Pref>& aPrefs) {
    auto it = aPrefs.find(aName);
    if (it == aPrefs.end() || !it->second.userValue) return false;
    it->second.userValue.reset();
    // Entries left without content are removed here and in the other methods that clear values,
    // because Names lists each key in the map and would go on reporting them.
    if (it->second.Empty()) aPrefs.erase(it);
    return true;
  });
  return NS_OK;
}

nsresult nsPrefTable::SetLocked(const std::string& aName, bool aLocked) {
  nsresult rv = NS_OK;
  std::vector<std::string> names{aName};
  Change(&names, [&](std::map<std::string, Pref>& aPrefs) {
    auto it = aPrefs.find(aName);
    if (it == aPrefs.end() || !it->second.defaultValue) {
      rv = NS_ERROR_UNEXPECTED;
      return false;
    }
    // The lock is not part of the user file, hence no save. It can still change which value is
    // visible, and Change then notifies the observers.
    it->second.locked = aLocked;
    return false;
  });
  return rv;
}

bool nsPrefTable::HasUserValue(const std::string& aName) {
  std::lock_guard<std::mutex> lock(mLock);
  auto it = mPrefs.find(aName);
  return it != mPrefs.end() && it->second.userValue.has_value();
}

bool nsPrefTable::IsLocked(const std::string& aName) {
  std::lock_guard<std::mutex> lock(mLock);
  auto it = mPrefs.find(aName);
  return it != mPrefs.end() && it->second.locked;
}

std::vector<std::string> nsPrefTable::Names(const std::string& aPrefix) {
  std::lock_guard<std::mutex> lock(mLock);
  std::vector<std::string> out;
  // Names with a common prefix are neighbours in a sorted map, so the walk ends at the first
  // mismatch. The match is on plain text: "a.b" also finds "a.bc".
  for (auto it = mPrefs.lower_bound(aPrefix); it != mPrefs.end() && StartsWith(it->first, aPrefix); ++it)
    out.push_back(it->first);
  return out;
}

void nsPrefTable::DeleteBranch(const std::string& aPrefix) {
  // "a.b" and "a.b." both name the preference a.b and everything under a.b.
  std::string exact = aPrefix;
  if (!exact.empty() && exact.back() == '.') exact.pop_back();
  std::string under = exact + ".";
  Change(nullptr, [&](std::map<std::string, Pref>& aPrefs) {
    bool userChanged = false;
    // The whole map is walked because the matches need not be neighbours: "a.b-c" sorts between
    // "a.b" and "a.b.c", as '-' comes before '.'. "a.bc" is not under "a.b." and stays. An empty
    // prefix, or "." alone, deletes everything.
    for (auto it = aPrefs.begin(); it != aPrefs.end();) {
      if (it->first == exact || StartsWith(it->first, under) || exact.empty()) {
        userChanged |= it->second.userValue.has_value();
        it = aPrefs.erase(it);
      } else {
        ++it;
      }
    }
    return userChanged;
  });
}

// Removes user values only, so names that have a default remain. Unlike DeleteBranch it matches
// plain text: "a.b" also resets "a.bc".
void nsPrefTable::ResetBranch(const std::string& aPrefix) {
  Change(nullptr, [&](std::map<std::string, Pref>& aPrefs) {
    bool userChanged = false;
    for (auto it = aPrefs.lower_bound(aPrefix); it != aPrefs.end() && StartsWith(it->first, aPrefix);) {
      if (it->second.userValue) {
        it->second.userValue.reset();
        userChanged = true;
      }
      it = it->second.Empty() ? aPrefs.erase(it) : std::next(it);
    }
    return userChanged;
  });
}

void nsPrefTable::ReadDefaults(const std::vector<std::string>& aFiles) {
  // Files are read and parsed before the lock is taken, and then applied in one Change. Other
  // threads do not wait for the disk, and observers hear only of values that differ between the
  // old and the new defaults, not of the moment when there are none.
  std::vector<nsPrefStatement> statements;
  for (const std::string& path : aFiles) {
    std::string text;
    bool missing;
    nsresult rv = ReadWholeFile(path, text, missing);
    if (NS_FAILED(rv) || missing) {
      NS_LogPlatformMessage(1, OV_LOG_MODULE, __FILE__, __LINE__, nullptr, 2,
                            "Cannot read default preferences %s (0x%08x)", path.c_str(),
                            missing ? NS_ERROR_FILE_NOT_FOUND : rv);
      continue;
    }
    std::vector<nsPrefParseError> errors;
    nsPrefFileParser::Parse(text, [&](nsPrefStatement&& s) { statements.push_back(std::move(s)); }, &errors);
    LogParseErrors(path, errors);
  }
  Change(nullptr, [&](std::map<std::string, Pref>& aPrefs) {
    bool userChanged = false;
    for (auto& [name, p] : aPrefs) {
      p.defaultValue.reset();
      p.locked = false;
    }
    for (const nsPrefStatement& s : statements) {
      Pref& p = aPrefs[s.name];
      p.defaultValue = s.value;  // a later file wins, whatever the type
      // A lock holds for the whole load: a later pref() for the same name replaces the value but
      // does not unlock it.
      if (s.kind == nsPrefKind::eLocked) p.locked = true;
    }
    for (auto it = aPrefs.begin(); it != aPrefs.end();) {
      Pref& p = it->second;
      // User values outlive the reload, so their types are checked against the new defaults. A
      // user string "1" is dropped if the default is now the integer 1.
      if (p.userValue && p.defaultValue && p.userValue->type != p.defaultValue->type) {
        NS_LogPlatformMessage(1, OV_LOG_MODULE, __FILE__, __LINE__, nullptr, 2,
                              "User value of %s dropped: its default has another type", it->first.c_str());
        p.userValue.reset();
        userChanged = true;
      }
      it = p.Empty() ? aPrefs.erase(it) : std::next(it);
    }
    return userChanged;
  });
}

nsresult nsPrefTable::ReadUser(const std::string& aPath) {
  // Changes still waiting belong to the file in use so far. They are written before the values and
  // mUserFile are replaced; when the same file is read again, they come back with it.
  Flush();
  std::string text;
  bool missing;
  nsresult rv = ReadWholeFile(aPath, text, missing);
  // On this return the table and its user file are unchanged. A missing file is not a failure: it
  // gives no user values and becomes the target, so the first save creates it.
  if (NS_FAILED(rv)) return rv;
  std::vector<nsPrefStatement> statements;
  std::vector<nsPrefParseError> errors;
  nsPrefFileParser::Parse(text, [&](nsPrefStatement&& s) { statements.push_back(std::move(s)); }, &errors);
  LogParseErrors(aPath, errors);
  Change(nullptr, [&](std::map<std::string, Pref>& aPrefs) {
    for (auto it = aPrefs.begin(); it != aPrefs.end();) {
      it->second.userValue.reset();
      it = it->second.Empty() ? aPrefs.erase(it) : std::next(it);
    }
    // Every statement of the user file is a user value, whatever its kind.
    for (const nsPrefStatement& s : statements) {
      Pref& p = aPrefs[s.name];
      if (p.defaultValue && p.defaultValue->type != s.value.type) {
        NS_LogPlatformMessage(1, OV_LOG_MODULE, __FILE__, __LINE__, nullptr, 2,
                              "%s:%u: %s has another type than its default, skipped", aPath.c_str(), s.line,
                              s.name.c_str());
        continue;
      }
      // Also settles repeated names: with a default of 5 and a file that says 7 and then 5, the
      // second statement takes back the 7 and no user value remains.
      if (p.defaultValue && *p.defaultValue == s.value) {
        p.userValue.reset();
        continue;
      }
      p.userValue = s.value;
    }
    for (auto it = aPrefs.begin(); it != aPrefs.end();) it = it->second.Empty() ? aPrefs.erase(it) : std::next(it);
    mUserFile = aPath;
    return false;  // the values are those of the file: nothing to save
  });
  return NS_OK;
}

void nsPrefTable::ClearAll() {
  Flush();  // what the current target holds stays its own
  Change(nullptr, [&](std::map<std::string, Pref>& aPrefs) {
    aPrefs.clear();
    mUserFile.clear();
    return false;
  });
}

// Keeps mUserFile, unlike ClearAll, so the removal reaches the user file with the next save.
void nsPrefTable::ClearAllUser() {
  Change(nullptr, [&](std::map<std::string, Pref>& aPrefs) {
    bool userChanged = false;
    for (auto it = aPrefs.begin(); it != aPrefs.end();) {
      userChanged |= it->second.userValue.has_value();
      it->second.userValue.reset();
      it = it->second.Empty() ? aPrefs.erase(it) : std::next(it);
    }
    return userChanged;
  });
}

std::string nsPrefTable::UserFile() {
  std::lock_guard<std::mutex> lock(mLock);
  return mUserFile;
}

// The caller must hold mLock. It tests userValue and not Visible(), so a user value hidden by a
// lock is written too and is not lost. The map's order keeps the file sorted by name.
std::string nsPrefTable::Serialize() const {
  std::string out =
      "// User preferences of this profile, rewritten by the application shortly after every change:\n"
      "// edit it only while the application is not running.\n\n";
  for (const auto& [name, p] : mPrefs)
    if (p.userValue) nsPrefFileParser::AppendStatement(out, nsPrefKind::eUser, name, *p.userValue);
  return out;
}

nsresult nsPrefTable::Save(const std::string& aPath) {
  // Held across the whole save, so that two writers cannot finish in the wrong order and leave the
  // older text on disk. mLock is given up during the write, which lets reads and changes go on
  // meanwhile.
  std::lock_guard<std::mutex> saving(mSaveLock);
  std::string path;
  std::string text;
  bool target;
  {
    std::lock_guard<std::mutex> lock(mLock);
    path = aPath.empty() ? mUserFile : aPath;
    if (path.empty()) return NS_ERROR_NOT_INITIALIZED;
    text = Serialize();
    // Changes from here on are after this text: they dirty the table again.
    target = path == mUserFile;
    // Cleared before the write and not after it; otherwise a change made during the write would be
    // marked as saved although the text lacks it.
    if (target) mDirty = false;
  }
  nsresult rv = NS_WriteFileAtomically(path, text);
  std::lock_guard<std::mutex> lock(mLock);
  // ReadUser or ClearAll may have switched the user file during the write. The outcome then says
  // nothing about the new target and must not touch its dirty state.
  if (!target || path != mUserFile) return rv;
  if (NS_FAILED(rv)) {
    // Tried again a delay later, and by the next flush.
    if (!mSaveFailing)
      NS_LogPlatformMessage(2, OV_LOG_MODULE, __FILE__, __LINE__, nullptr, 3,
                            "Saving the user preferences to %s failed (0x%08x)", path.c_str(), rv);
    mSaveFailing = true;
    MarkDirty();
  } else {
    mSaveFailing = false;
  }
  return rv;
}

// Does nothing when the table is clean or has no user file. The caller must not hold mLock, as
// this method and Save both take it and std::mutex cannot be locked twice by one thread.
nsresult nsPrefTable::Flush() {
  {
    std::lock_guard<std::mutex> lock(mLock);
    if (!mDirty || mUserFile.empty()) return NS_OK;
  }
  return Save(std::string());
}

void nsPrefTable::MarkDirty() {
  if (mUserFile.empty()) return;
  // The time of the first unsaved change is kept, so a steady stream of changes cannot put off the
  // save for ever. The caller must hold mLock.
  if (!mDirty) {
    mDirty = true;
    mDirtySince = std::chrono::steady_clock::now();
  }
  // The thread starts with the first change that needs saving. mStopping matters in the
  // destructor: if its last Flush fails, Save comes back here, and a thread started then would
  // still be joinable when mSaver is destroyed, which ends the process.
  if (!mSaver.joinable() && !mStopping) mSaver = std::thread([this] { RunSaver(); });
  mSaverWake.notify_all();
}

// Waits for the first unsaved change, then for the delay after it; a
// flush meanwhile leaves nothing to do.
void nsPrefTable::RunSaver() {
  std::unique_lock<std::mutex> lock(mLock);
  for (;;) {
    mSaverWake.wait(lock, [&] { return mStopping || mDirty; });
    if (mStopping) return;
    auto due = mDirtySince + kSaveDelay;
    // True means stopping, or that another thread has saved meanwhile; the loop then starts over.
    // False means the delay has passed with the table still dirty.
    if (mSaverWake.wait_until(lock, due, [&] { return mStopping || !mDirty; })) continue;
    // Flush takes mLock itself. If its save fails, MarkDirty sets a new start time, so the next
    // attempt waits a full delay and the loop does not spin.
    lock.unlock();
    Flush();
    lock.lock();
  }
}

nsPrefTable::~nsPrefTable() {
  {
    std::lock_guard<std::mutex> lock(mLock);
    mStopping = true;
  }
  mSaverWake.notify_all();
  // Joining first ensures that the saver no longer uses the members; what is still unsaved is then
  // written on this thread.
  if (mSaver.joinable()) mSaver.join();
  Flush();
}

// Copies the values, since Change compares them after the map has been altered. The caller must
// hold mLock.
nsPrefTable::Snapshot nsPrefTable::VisibleValues() const {
  Snapshot out;
  for (const auto& [name, p] : mPrefs)
    if (const nsPrefValue* v = p.Visible()) out.emplace(name, *v);
  return out;
}

// aChange runs under mLock and must not call methods that take it. Its result says only whether
// the user file is out of date; what observers hear is worked out separately from the visible
// values. With aNames just those names are compared, so the lambda must alter no others; a null
// aNames compares copies of the whole table.
void nsPrefTable::Change(const std::vector<std::string>* aNames,
                         const std::function<bool(std::map<std::string, Pref>&)>& aChange) {
  std::vector<std::string> changed;
  bool save;
  {
    std::lock_guard<std::mutex> lock(mLock);
    auto visible = [&](const std::string& aName) -> std::optional<nsPrefValue> {
      auto it = mPrefs.find(aName);
      if (it == mPrefs.end()) return std::nullopt;
      const nsPrefValue* v = it->second.Visible();
      return v ? std::optional<nsPrefValue>(*v) : std::nullopt;
    };
    if (aNames) {
      std::vector<std::optional<nsPrefValue>> before;
      for (const std::string& n : *aNames) before.push_back(visible(n));
      save = aChange(mPrefs);
      for (size_t i = 0; i < aNames->size(); ++i)
        if (visible((*aNames)[i]) != before[i]) changed.push_back((*aNames)[i]);
    } else {
      Snapshot before = VisibleValues();
      save = aChange(mPrefs);
      Snapshot after = VisibleValues();
      // The set merges names that vanished or changed with those that are new, and yields them
      // sorted and without duplicates.
      std::set<std::string> names;
      for (const auto& [n, v] : before) {
        auto it = after.find(n);
        if (it == after.end() || it->second != v) names.insert(n);
      }
      for (const auto& [n, v] : after)
        if (!before.count(n)) names.insert(n);
      changed.assign(names.begin(), names.end());
    }
    if (save) MarkDirty();
  }
  // Called after the lock is released, so observers may read and set preferences from within
  // Observe.
  if (!changed.empty()) Notify(changed);
}

nsresult nsPrefTable::AddObserver(const std::string& aPrefix, nsIObserver* aObserver, bool aHoldWeak,
                                  nsIPrefBranch* aSubject) {
  if (!aObserver) return NS_ERROR_NULL_POINTER;
  // An object may have several interface pointers, but COM gives it one nsISupports pointer, so
  // that one is compared.
  nsCOMPtr<nsISupports> identity = do_QueryInterface(aObserver);
  Observer entry;
  entry.prefix = aPrefix;
  entry.identity = identity.get();
  entry.subject = aSubject;
  if (aHoldWeak) {
    nsresult rv = NS_GetWeakReference(aObserver, getter_AddRefs(entry.weak));
    if (NS_FAILED(rv) || !entry.weak) return NS_ERROR_INVALID_ARG;
    entry.weakAlive = ns_impl::CanHoldWeakly(entry.weak, aObserver);
    if (entry.weakAlive) entry.weakObserver = aObserver;
  } else {
    entry.strong = aObserver;
  }
  // A strongly held observer is still known by its weak reference, so that
  // holding it weakly as well finds the one entry.
  nsCOMPtr<nsIWeakReference> weak = entry.weak;
  if (!weak) NS_GetWeakReference(aObserver, getter_AddRefs(weak));
  std::lock_guard<std::mutex> lock(mLock);
  for (const Observer& o : mObservers)
    if (Matches(o, aPrefix, aSubject, entry.identity, weak)) return NS_OK;
  mObservers.push_back(std::move(entry));
  return NS_OK;
}

bool nsPrefTable::Matches(const Observer& aEntry, const std::string& aPrefix, nsIPrefBranch* aSubject,
                          nsISupports* aIdentity, nsIWeakReference* aWeak) {
  // The subject is part of the key: one observer added through two branch objects has two entries,
  // and each must be removed through its own branch.
  if (aEntry.prefix != aPrefix || aEntry.subject.get() != aSubject) return false;
  if (aEntry.strong) return aEntry.identity == aIdentity;
  return aWeak && aEntry.weak == aWeak;
}

nsresult nsPrefTable::RemoveObserver(const std::string& aPrefix, nsIObserver* aObserver, nsIPrefBranch* aSubject) {
  // An observer that gives no weak reference can still match a strong entry, by identity. With no
  // match the call fails and the list is unchanged.
  if (!aObserver) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsISupports> identity = do_QueryInterface(aObserver);
  nsCOMPtr<nsIWeakReference> weak;
  NS_GetWeakReference(aObserver, getter_AddRefs(weak));
  Observer removed;
  {
    std::lock_guard<std::mutex> lock(mLock);
    for (auto it = mObservers.begin(); it != mObservers.end(); ++it) {
      if (Matches(*it, aPrefix, aSubject, identity, weak)) {
        removed = std::move(*it);  // released outside the lock
        mObservers.erase(it);
        return NS_OK;
      }
    }
  }
  return NS_ERROR_FAILURE;
}

void nsPrefTable::DropObservers() {
  std::vector<Observer> dropped;
  {
    std::lock_guard<std::mutex> lock(mLock);
    // Swapping moves the entries out, so they are released when the function returns, after the
    // lock is gone.
    dropped.swap(mObservers);
  }
}

void nsPrefTable::Notify(const std::vector<std::string>& aNames) {
  // One pending call, with either observer or the three weak fields set. name points into aNames,
  // which stays valid because all calls are made before Notify returns.
  struct Call {
    nsCOMPtr<nsIObserver> observer;        // held strongly, or resolved
    nsCOMPtr<nsIWeakReference> weak;       // or held through the holder
    nsIObserver* weakObserver = nullptr;
    const ns_impl::WeakLiveness* weakAlive = nullptr;
    nsCOMPtr<nsIPrefBranch> subject;
    const std::string* name;
  };
  // Every reference taken under the lock is released after it: the last
  // one may run a destructor that calls back into the table.
  std::vector<Call> calls;
  std::vector<Observer> dead;
  std::vector<nsCOMPtr<nsIObserver>> resolved;
  {
    std::lock_guard<std::mutex> lock(mLock);
    for (auto it = mObservers.begin(); it != mObservers.end();) {
      nsCOMPtr<nsIObserver> observer = it->strong;
      // A weak observer the holder can take is not resolved here: no
      // count of it is written, and it may die before its turn.
      const bool held = !observer && it->weakAlive;
      bool alive = true;
      if (held) {
        alive = it->weakAlive->load(std::memory_order_acquire) != nullptr;
      } else if (!observer) {
        observer = do_QueryReferent(it->weak);
        alive = observer != nullptr;
      }
      // Entries whose observer has died are cleared out here, during a notification, whether or
      // not their prefix matches.
      if (!alive) {
        dead.push_back(std::move(*it));
        it = mObservers.erase(it);
        continue;
      }
      for (const std::string& name : aNames) {
        if (!StartsWith(name, it->prefix)) continue;
        if (held)
          calls.push_back({nullptr, it->weak, it->weakObserver, it->weakAlive, it->subject, &name});
        else
          calls.push_back({observer, nullptr, nullptr, nullptr, it->subject, &name});
      }
      // Kept even if no name matched: the reference taken above could be the last one, and must
      // not be released under the lock.
      if (observer) resolved.push_back(std::move(observer));
      ++it;
    }
  }
  // One name after the other, each to its observers in registration order.
  std::stable_sort(calls.begin(), calls.end(), [](const Call& a, const Call& b) { return *a.name < *b.name; });
  ns_impl::WeakHolder holder;
  for (const Call& c : calls) {
    nsIObserver* observer = c.observer;
    if (!observer) {
      if (!holder.Hold(c.weak, c.weakAlive, c.weakObserver)) continue;  // gone since
      observer = c.weakObserver;
    }
    NS_ConvertUTF8toUTF16 data(nsCString(c.name->data(), PRUint32(c.name->size())));
    // The data is the full preference name, not the part after the observer's prefix.
    observer->Observe(c.subject, NS_PREFBRANCH_PREFCHANGE_TOPIC_ID, data.get());
    holder.Drop();
  }
}
