// The component manager, registrar and service manager of the process: one
// object, one lock. Factories are found by CID or contract ID; services are
// made once, outside the lock, with a per-entry "being constructed" marker
// so that concurrent first requests wait instead of constructing twice and
// a construction that needs itself (on any thread) fails instead of hanging.
// A waiting thread that owns an event queue keeps handling it, so that a
// constructor may make synchronous calls to the waiter's queue.
#ifndef OV_PLATFORM_NSCOMPONENTMANAGERIMPL_H_
#define OV_PLATFORM_NSCOMPONENTMANAGERIMPL_H_

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIComponentManager.h"
#include "nsIComponentRegistrar.h"
#include "nsIFactory.h"
#include "nsIModule.h"
#include "nsIServiceManager.h"

class nsEventQueue;

class nsComponentManagerImpl final : public nsIComponentManager,
                                     public nsIComponentRegistrar,
                                     public nsIServiceManager {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSICOMPONENTMANAGER
  NS_DECL_NSICOMPONENTREGISTRAR
  NS_DECL_NSISERVICEMANAGER

  nsComponentManagerImpl();

  // The running manager (no reference added), or null.
  static nsComponentManagerImpl* Get();
  static void SetRunning(nsComponentManagerImpl* aManager);

  // Module libraries: loaded once per path, kept until Shutdown.
  nsresult LoadModuleLibrary(const char* aPath, nsIModule** aResult);
  nsresult AutoRegisterLibrary(const char* aPath);
  nsresult AutoUnregisterLibrary(const char* aPath);
  // A module registered by hand (no library), kept until Shutdown.
  nsresult AddModule(nsIModule* aModule);

  // Services newest first, then factories, modules and libraries.
  void Shutdown();

 private:
  ~nsComponentManagerImpl() override;

  enum class ServiceState { kNone, kConstructing, kReady };

  struct Entry {
    nsCID mCID;
    std::string mDescription;
    std::string mContractID;  // the one it was registered with (may be empty)
    nsCOMPtr<nsIFactory> mFactory;
    ServiceState mState = ServiceState::kNone;
    std::thread::id mConstructor;  // valid while kConstructing
    nsCOMPtr<nsISupports> mService;
    bool mRemoved = false;
  };
  using EntryPtr = std::shared_ptr<Entry>;

  struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view aText) const noexcept { return std::hash<std::string_view>{}(aText); }
  };

  struct Library {
    std::string mPath;
    void* mHandle = nullptr;
    nsCOMPtr<nsIModule> mModule;
    bool mRegistered = false;
  };

  EntryPtr FindByCID(const nsCID& aCID) const;
  EntryPtr FindByContractID(const char* aContractID) const;
  nsresult GetServiceFromEntry(std::unique_lock<std::mutex>& aLock, const EntryPtr& aEntry,
                               REFNSIID aIID, void** aResult);
  bool WaitWouldDeadlock(const Entry& aEntry) const;
  void WaitForConstruction(std::unique_lock<std::mutex>& aLock, const EntryPtr& aEntry);
  std::vector<nsRefPtr<nsEventQueue>> QueuesWaitingFor(const Entry* aEntry) const;
  Library* FindLibrary(const std::string& aPath);

  mutable std::mutex mLock;
  std::condition_variable mConstructed;
  std::unordered_map<nsCID, EntryPtr, nsIDHash> mByCID;
  std::unordered_map<std::string, EntryPtr, StringHash, std::equal_to<>> mByContractID;
  std::vector<EntryPtr> mServiceOrder;  // creation order
  // What each waiting thread waits for, innermost last (a thread serving
  // its queue while it waits may wait again from a handled event); the
  // queue, if any, is woken when the construction ends.
  struct Waiter {
    const Entry* mEntry;
    nsRefPtr<nsEventQueue> mQueue;
  };
  std::unordered_map<std::thread::id, std::vector<Waiter>> mWaiting;
  std::vector<nsCOMPtr<nsIModule>> mModules;
  std::vector<std::unique_ptr<Library>> mLibraries;
  bool mShuttingDown = false;
};

#endif  // OV_PLATFORM_NSCOMPONENTMANAGERIMPL_H_
