// Shared pieces of the component-model tests: a runtime per test, a
// factory over a function, and a recording observer that can be held
// weakly.
#ifndef OV_TESTS_PLATFORM_COMPONENTS_COMPONENTSTESTSUPPORT_H_
#define OV_TESTS_PLATFORM_COMPONENTS_COMPONENTSTESTSUPPORT_H_

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIComponentManager.h"
#include "nsIComponentRegistrar.h"
#include "nsIFactory.h"
#include "nsIObserver.h"
#include "nsIServiceManager.h"
#include "nsServiceManagerUtils.h"
#include "nsWeakReference.h"
#include "nsXPCOM.h"

namespace ovtest {

// Starts the runtime for each test and stops it afterwards.
class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(NS_InitXPCOM2(getter_AddRefs(mServiceManager), nullptr, nullptr), NS_OK);
    ASSERT_EQ(NS_GetComponentRegistrar(getter_AddRefs(mRegistrar)), NS_OK);
    ASSERT_EQ(NS_GetComponentManager(getter_AddRefs(mManager)), NS_OK);
  }
  void TearDown() override {
    mRegistrar = nullptr;
    mManager = nullptr;
    ShutdownRuntime();
  }
  void ShutdownRuntime() {
    if (!mServiceManager) return;
    nsIServiceManager* manager = mServiceManager.get();
    EXPECT_EQ(NS_ShutdownXPCOM(manager), NS_OK);
    mServiceManager = nullptr;
  }

  nsCOMPtr<nsIServiceManager> mServiceManager;
  nsCOMPtr<nsIComponentRegistrar> mRegistrar;
  nsCOMPtr<nsIComponentManager> mManager;
};

// A factory whose CreateInstance runs a function.
class FunctionFactory final : public nsIFactory {
 public:
  using Create = std::function<nsresult(nsISupports* aOuter, REFNSIID aIID, void** aResult)>;
  NS_DECL_ISUPPORTS
  NS_DECL_NSIFACTORY
  explicit FunctionFactory(Create aCreate) : mCreate(std::move(aCreate)) {}
  std::atomic<int> mCalls{0};

 private:
  ~FunctionFactory() override = default;
  Create mCreate;
};

// An observer that records what it is told, counts its instances and can
// be held weakly.
class RecordingObserver final : public nsIObserver, public nsSupportsWeakReference {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIOBSERVER

  explicit RecordingObserver(std::string aName, std::vector<std::string>* aLog = nullptr)
      : mName(std::move(aName)), mLog(aLog) {
    ++sLive;
  }
  // Runs inside Observe after recording, if set.
  std::function<void(RecordingObserver*, const char*)> mOnObserve;
  std::vector<std::string> mTopics;
  std::vector<std::u16string> mData;
  static std::atomic<int> sLive;

 private:
  ~RecordingObserver() override { --sLive; }
  std::string mName;
  std::vector<std::string>* mLog;
};

// An observer without weak-reference support.
class PlainObserver final : public nsIObserver {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIOBSERVER
  std::atomic<int> mCalls{0};

 private:
  ~PlainObserver() override = default;
};

// A fresh random-looking CID for test registrations (distinct per call).
nsCID MakeTestCID();

}  // namespace ovtest

#endif  // OV_TESTS_PLATFORM_COMPONENTS_COMPONENTSTESTSUPPORT_H_
