// Service doubles of the resource tests: a database service holding a weak
// registry of live objects as the real one does (and counting ids, as its
// counter does), and a store that keeps nothing and counts writes as faults.
#ifndef OV_TESTS_RESOURCE_SRC_RESOURCESERVICEDOUBLES_H_
#define OV_TESTS_RESOURCE_SRC_RESOURCESERVICEDOUBLES_H_

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "database/src/ovDatabaseStore.h"
#include "nsIWeakReference.h"
#include "nsIWeakReferenceUtils.h"
#include "ovIDatabaseDataSource.h"
#include "ovIDatabaseService.h"
#include "ovIResource.h"
#include "ovIPeerAdapter.h"
#include "tests/resource/src/PeerAdapterDoubleBase.h"
#include "ovIResourceIdGenerator.h"
#include "ovIUserCredentials.h"
#include "resource/src/ovResourceServices.h"

namespace restest {

// Copies by length and not up to a terminator, so a NUL inside the text survives and text that is
// not terminated is read correctly.
inline std::string Str(const nsACString& aText) { return std::string(aText.BeginReading(), aText.Length()); }

// Gives "?" for null or for an object that is not a resource. The result of GetId is ignored, so a
// resource that refuses it yields an empty string.
inline std::string IdOf(nsISupports* aObject) {
  nsCOMPtr<ovIResource> resource = do_QueryInterface(aObject);
  if (!resource) return "?";
  nsCString id;
  resource->GetId(id);
  return Str(id);
}

// Maps each id to a weak reference and the address of the object registered under it.
// RegisterResource fills the map, LookupResource turns the weak reference back into a strong one,
// and UnregisterResource removes the entry and tells the data source to forget the object. The
// registry therefore never keeps a resource alive.
class RegistryService final : public ovIDatabaseService, public ovIResourceIdCounter {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD GetDatabaseInfo(ovIDatabaseInfo**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetConnection(mozIStorageConnection**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD IsReady(PRBool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetErrorKey(nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD ExecuteQuery(ovIResourceQuery*, nsISimpleEnumerator**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD CountQuery(ovIResourceQuery*, PRInt64*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD QueryExists(ovIResourceQuery*, PRBool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD DeleteQuery(ovIResourceQuery*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD ResourceExists(const nsACString&, PRBool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  // Finds registered objects that are still alive and nothing else; an id without one is a miss,
  // as no resource is loaded or created.
  NS_IMETHOD GetResource(const nsACString& aId, ovIResource** aResult) override {
    return LookupResource(aId, aResult);
  }
  NS_IMETHOD RegisterResource(ovIResource* aResource) override {
    // An object without weak reference support is turned away before the map or the counter
    // changes.
    nsCOMPtr<nsISupportsWeakReference> weakable = do_QueryInterface(aResource);
    if (!weakable) return NS_ERROR_INVALID_ARG;
    nsCOMPtr<nsIWeakReference> weak;
    nsresult rv = weakable->GetWeakReference(getter_AddRefs(weak));
    if (NS_FAILED(rv)) return rv;
    std::lock_guard<std::mutex> lock(mMutex);
    // Assignment replaces an entry with the same id, so the object registered last owns the id
    // from then on.
    mRegistry[IdOf(aResource)] = {weak, aResource};
    ++mRegistered;
    return NS_OK;
  }
  NS_IMETHOD UnregisterResource(ovIResource* aResource) override {
    // The id is fetched before the lock is taken, which keeps this call into the resource outside
    // the mutex.
    nsCString id;
    aResource->GetId(id);
    {
      std::lock_guard<std::mutex> lock(mMutex);
      // Counts calls, not removals: a call that finds no matching entry is counted too.
      ++mUnregistered;
      auto found = mRegistry.find(Str(id));
      // The address must match as well as the id. If X and then Y register as "r1", unregistering
      // X finds Y's entry, leaves it in place and returns NS_OK without reaching the data source.
      if (found == mRegistry.end() || found->second.object != aResource) return NS_OK;
      mRegistry.erase(found);
    }
    // The inner scope has released the mutex by now. std::mutex is not recursive, so a data source
    // that called back into this service under the lock would deadlock. Having no data source
    // counts as success.
    nsCOMPtr<ovIDatabaseDataSource> source = ovResourceServices::DataSource();
    return source ? source->ForgetResource(aResource) : NS_OK;
  }
  NS_IMETHOD LookupResource(const nsACString& aId, ovIResource** aResult) override {
    *aResult = nullptr;
    nsCOMPtr<nsIWeakReference> weak;
    {
      // Only the copy of the weak reference needs the lock; resolving it calls into other objects
      // and waits until the lock is gone.
      std::lock_guard<std::mutex> lock(mMutex);
      auto found = mRegistry.find(Str(aId));
      if (found == mRegistry.end()) return NS_ERROR_NOT_AVAILABLE;
      weak = found->second.weak;
    }
    // The entry may outlast its object. The referent is then null, and the caller gets the same
    // answer as for an unknown id.
    nsCOMPtr<ovIResource> live = do_QueryReferent(weak);
    if (!live) return NS_ERROR_NOT_AVAILABLE;
    *aResult = live.forget().take();
    return NS_OK;
  }
  NS_IMETHOD GetTableInfo(const nsACString&, ovIDatabaseTableInfo**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SetIdBlockSize(PRUint32) override { return NS_ERROR_NOT_IMPLEMENTED; }
  // The atomic increment returns the new value, so the first id is 1 and concurrent callers get
  // different numbers.
  NS_IMETHOD NextResourceId(PRInt64* aResult) override {
    *aResult = ++mLastId;
    return NS_OK;
  }
  NS_IMETHOD ResetDatabase() override { return NS_ERROR_NOT_IMPLEMENTED; }

  // Counts entries, including one whose object died without being unregistered.
  size_t Live() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRegistry.size();
  }
  int mRegistered = 0;
  int mUnregistered = 0;
  std::atomic<PRInt64> mLastId{0};

 private:
  ~RegistryService() = default;
  struct Entry {
    nsCOMPtr<nsIWeakReference> weak;
    // Compared by address and never dereferenced, because the object may already be gone.
    ovIResource* object;
  };
  // Guards the map and the updates of mRegistered and mUnregistered; mLastId is atomic and does
  // without it.
  std::mutex mMutex;
  std::map<std::string, Entry> mRegistry;
};

NS_IMPL_ISUPPORTS(RegistryService, ovIDatabaseService, ovIResourceIdCounter)

// Nothing is stored; writes would be a fault here.
class EmptyStore final : public ovIDatabaseStore {
 public:
  NS_DECL_ISUPPORTS
  nsresult ResourceExists(const nsACString&, PRBool* aResult) override {
    *aResult = PR_FALSE;
    return NS_OK;
  }
  nsresult IsPersisted(ovIResource*, PRBool* aResult) override {
    *aResult = PR_FALSE;
    return NS_OK;
  }
  // Accepted without being counted, but nothing is remembered: IsPersisted still answers false
  // afterwards.
  nsresult MarkPersisted(ovIResource*, PRBool) override { return NS_OK; }
  nsresult Persist(ovIResource*, PRBool) override { return Fault(); }
  nsresult Unpersist(ovIResource*) override { return Fault(); }
  nsresult SetValue(ovIResource*, const nsACString&, const nsACString&) override { return Fault(); }
  nsresult RemoveValue(ovIResource*, const nsACString&, const nsACString&) override { return Fault(); }
  nsresult InsertChild(ovIResource*, ovIResource*) override { return Fault(); }
  nsresult DeleteChild(ovIResource*, ovIResource*) override { return Fault(); }
  // Loads count as faults as well, not only writes, and the caller's vector is left as it was.
  nsresult LoadValues(ovIResource*, const nsACString&, std::vector<nsCString>&) override { return Fault(); }
  nsresult LoadChildren(ovIResource*, const nsACString&, const nsACString&, nsISchemaComplexType*,
                        std::vector<nsCOMPtr<ovIResource>>&) override {
    return Fault();
  }
  std::atomic<int> mFaults{0};

 private:
  ~EmptyStore() = default;
  // Counts as well as fails, so a case can see the call in mFaults even when the code under test
  // swallows the error.
  nsresult Fault() {
    ++mFaults;
    return NS_ERROR_UNEXPECTED;
  }
};

NS_IMPL_ISUPPORTS(EmptyStore, ovIDatabaseStore)

// The user's credentials: an alternative name, or none (no certificate yet).
class FakeCredentials final : public ovIUserCredentials {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Init(const nsACString&, const nsACString&) override { return NS_OK; }
  // An empty field means the question is refused and aName stays untouched, so a case cannot make
  // this return an empty name successfully.
  NS_IMETHOD GetUserName(nsACString& aName) override {
    if (mUserName.empty()) return NS_ERROR_NOT_IMPLEMENTED;
    aName.Assign(mUserName.c_str());
    return NS_OK;
  }
  NS_IMETHOD SetUserName(const nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetPassword(char**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SetPassword(const char*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetNickname(nsACString& aNickname) override {
    if (mNickname.empty()) return NS_ERROR_NOT_IMPLEMENTED;
    aNickname.Assign(mNickname.c_str());
    return NS_OK;
  }
  NS_IMETHOD GetDomain(nsACString& aDomain) override {
    if (mDomain.empty()) return NS_ERROR_NOT_IMPLEMENTED;
    aDomain.Assign(mDomain.c_str());
    return NS_OK;
  }
  NS_IMETHOD GetAltName(nsACString& aAltName) override {
    // As a certificate with extensions but none of them a name: success,
    // the text left as it was.
    if (mCertifiedWithoutName) return NS_OK;
    // Answers NS_ERROR_NOT_AVAILABLE where the other getters answer NS_ERROR_NOT_IMPLEMENTED, so
    // callers can tell a missing certificate from an unsupported question.
    if (mAltName.empty()) return NS_ERROR_NOT_AVAILABLE;
    aAltName.Assign(mAltName.c_str());
    return NS_OK;
  }
  NS_IMETHOD GetUserId(nsACString& aUserId) override {
    if (mUserId.empty()) return NS_ERROR_NOT_IMPLEMENTED;
    aUserId.Assign(mUserId.c_str());
    return NS_OK;
  }
  NS_IMETHOD HashPassword() override { return NS_ERROR_NOT_IMPLEMENTED; }
  std::string mAltName;  // empty: no user certificate
  std::string mUserId;   // empty: not answered
  // Empty: not answered.
  std::string mUserName, mNickname, mDomain;
  // Tested before mAltName, so when it is true a name set there is not handed out.
  bool mCertifiedWithoutName = false;

 private:
  ~FakeCredentials() = default;
};
NS_IMPL_ISUPPORTS(FakeCredentials, ovIUserCredentials)

// Stands in for the Peer adapter until the peer subsystem brings it.
class FakePeerAdapter final : public PeerAdapterDoubleBase {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD GetMyPeer(ovIResource** aResult) override {
    // Until a case sets mPeer there is no own peer, which is reported as a miss. CopyTo adds a
    // reference for the caller, and mPeer keeps its own.
    if (!mPeer) return NS_ERROR_NOT_AVAILABLE;
    return mPeer.CopyTo(aResult);
  }
  NS_IMETHOD GetPeerByCommonName(const nsACString&, ovIResource**) override { return NS_ERROR_NOT_AVAILABLE; }
  nsCOMPtr<ovIResource> mPeer;

 private:
  ~FakePeerAdapter() = default;
};
NS_IMPL_ISUPPORTS(FakePeerAdapter, ovIPeerAdapter)

// Ids of the global form from a counter of its own, for stacks whose
// database service is made per case.
class CountingIdGenerator final : public ovIResourceIdGenerator {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD GenerateLocalId(nsACString& aResult) override {
    // Both forms draw on one counter, so a number is not used twice: a first local id is
    // "ovelandi:1000001" and a global id made next is "ovelandi:0:0:1000002".
    aResult.Assign(("ovelandi:" + std::to_string(++mLast)).c_str());
    return NS_OK;
  }
  NS_IMETHOD GenerateGlobalId(nsACString& aResult) override {
    aResult.Assign(("ovelandi:0:0:" + std::to_string(++mLast)).c_str());
    return NS_OK;
  }
  NS_IMETHOD GenerateId(nsACString& aResult) override { return GenerateGlobalId(aResult); }
  // Incremented before use, so numbering begins at 1000001, well above the early ids of
  // RegistryService, which begin at 1.
  std::atomic<long long> mLast{1000000};

 private:
  ~CountingIdGenerator() = default;
};
NS_IMPL_ISUPPORTS(CountingIdGenerator, ovIResourceIdGenerator)

}  // namespace restest

#endif  // OV_TESTS_RESOURCE_SRC_RESOURCESERVICEDOUBLES_H_
