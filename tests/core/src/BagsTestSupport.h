// Shared by the tests of the core data types (bags, variants, queues,
// containers, bitmap, random generator, binary storage, user names): the
// running platform with these rows and the date-time, Base64 and lexer
// rows registered as the module would register them, logging open on a
// temporary directory, threads that serve an event queue, and waiting.
#ifndef OV_TESTS_CORE_SRC_BAGSTESTSUPPORT_H_
#define OV_TESTS_CORE_SRC_BAGSTESTSUPPORT_H_

#include <gtest/gtest.h>
#include <prthread.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LogTestSupport.h"
#include "RuntimeTestSupport.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueue.h"
#include "nsIStorageStream.h"
#include "nsIVariant.h"
#include "nsString.h"

namespace bagstest {

// Every line logged so far by aModule whose text holds aNeedle.
std::vector<ovtest::LogLine> LoggedLines(const std::string& aModule, const std::string& aNeedle);

using ovtest::QueueThread;
using ovtest::WaitFor;

// Handles the test thread's own queue until aDone or the timeout.
bool PumpMainUntil(const std::function<bool()>& aDone, std::chrono::milliseconds aTimeout = std::chrono::seconds(20));
nsIEventQueue* MainQueue();

// New components by contract ID (failing the test when they cannot be made).
template <class T>
nsCOMPtr<T> Create(const char* aContractID) {
  nsresult rv = NS_ERROR_FAILURE;
  nsCOMPtr<T> object = do_CreateInstance(aContractID, &rv);
  EXPECT_EQ(rv, NS_OK) << aContractID;
  return object;
}

nsCOMPtr<nsIWritableVariant> NewVariant();
nsCOMPtr<nsIVariant> Int32Variant(PRInt32 aValue);
nsCOMPtr<nsIVariant> TextVariant(const std::string& aText);
nsCOMPtr<nsIStorageStream> BinaryOf(const std::string& aBytes);
std::string BytesOf(nsIStorageStream* aStorage);

}  // namespace bagstest

#endif  // OV_TESTS_CORE_SRC_BAGSTESTSUPPORT_H_
