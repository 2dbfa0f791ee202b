/*
 * Sets up what the engine's tests share. A global gtest environment registers the logging
 * components, starts NSS and then registers the component rows; its main queue serves MainQueue
 * and PumpMainUntil. The block watch keeps the largest allocation size in one atomic, which the
 * sanitizer's malloc hook raises while gWatching is set.
 */
#include "BTTestSupport.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__; clang answers through __has_feature, asked in a nested #if
// because a preprocessor without it could not parse the call.
#define OV_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OV_TEST_ASAN 1
#endif
#endif
#ifdef OV_TEST_ASAN
// The sanitizer runtime's allocation hooks (its header ships with clang only).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*aMalloc)(const volatile void*, size_t),
                                                         void (*aFree)(const volatile void*));
#endif

#include <gtest/gtest.h>
#include <nss.h>

#include "LoggingComponents.h"
#include "RuntimeTestSupport.h"
#include "XmlTestSupport.h"
#include "core/src/ovCoreDataConstructors.h"
#include "core/src/ovCoreValueConstructors.h"
#include "core/src/ovSchedulingConstructors.h"
#include "nsIStringInputStream.h"
#include "nsComponentManagerUtils.h"
#include "security/src/ovSecurityConstructors.h"

namespace bttest {

namespace {

// Registered during static initialisation, before the tests run. gtest owns the environment, so
// this pointer must not be deleted.
ovtest::RuntimeEnvironment* const gEnvironment =
    static_cast<ovtest::RuntimeEnvironment*>(::testing::AddGlobalTestEnvironment(new ovtest::RuntimeEnvironment([] {
      ASSERT_EQ(ovtest::RegisterLoggingComponents(), NS_OK);
      // SHA-1 of the info dictionary goes through NSS.
      ASSERT_EQ(NSS_NoDB_Init(nullptr), SECSuccess);
      static const xmltest::ModuleRow kRows[] = {
          {7, ovBencodedDictionaryMutableConstructor},
          {8, ovBencodedListMutableConstructor},
          {10, ovDateTimeConstructor},
          {25, ovRandomGeneratorConstructor},
          {23, ovTimerConstructor},
          {26, ovBinaryStorageConstructor},
          {34, ovReferenceIndicatorConstructor},
          {60, ovHashUtilConstructor},
          // Chunk checks run on the pool's "ovelandi.background", and
          // hold the validity map's lock through its wrapper.
          {28, ovBackgroundThreadPoolConstructor},
          {2, ovAutoLockWrapperConstructor},
      };
      ASSERT_EQ(xmltest::RegisterModuleRows(kRows), NS_OK);
    })));

}  // namespace

nsCOMPtr<nsIInputStream> StreamOver(const std::string& aBytes) {
  nsresult rv;
  nsCOMPtr<nsIStringInputStream> stream = do_CreateInstance("@mozilla.org/io/string-input-stream;1", &rv);
  EXPECT_EQ(rv, NS_OK);
  if (!stream) return nullptr;
  EXPECT_EQ(stream->SetData(aBytes.data(), PRInt32(aBytes.size())), NS_OK);
  nsCOMPtr<nsIInputStream> input = do_QueryInterface(stream);
  return input;
}

std::string HexOf(const std::string& aBytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  // Unsigned matters: a negative char would shift to a negative index into kDigits.
  for (unsigned char c : aBytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

nsIEventQueue* MainQueue() { return gEnvironment->MainQueue(); }

bool PumpMainUntil(const std::function<bool()>& aDone, std::chrono::milliseconds aTimeout) {
  return ovtest::PumpQueueUntil(gEnvironment->MainQueue(), aDone, aTimeout);
}

namespace {
std::atomic<size_t> gLargest{0};
std::atomic<bool> gWatching{false};
#ifdef OV_TEST_ASAN
// Runs on whichever thread allocates, so it uses atomics only; allocating here would enter the
// hook again.
void OnMalloc(const volatile void*, size_t aSize) {
  if (!gWatching.load(std::memory_order_relaxed)) return;
  size_t seen = gLargest.load(std::memory_order_relaxed);
  // A failed exchange reloads seen. With seen 100 and aSize 300, another thread storing 500 first
  // ends the loop and keeps 500.
  while (aSize > seen && !gLargest.compare_exchange_weak(seen, aSize)) {
  }
}
void OnFree(const volatile void*) {}
#endif
}  // namespace

bool BlockWatchAvailable() {
#ifdef OV_TEST_ASAN
  // The static installs the hooks once, on the first call; later calls repeat that answer.
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
  return installed;
#else
  return false;
#endif
}

bool SanitizerBuild() {
#ifdef OV_TEST_ASAN
  return true;
#else
  return false;
#endif
}

void StartBlockWatch() {
  BlockWatchAvailable();
  // Reset before switching the watch on, or a block recorded in between would be lost.
  gLargest = 0;
  gWatching = true;
}

size_t StopBlockWatch() {
  gWatching = false;
  return gLargest.load();
}

}  // namespace bttest
