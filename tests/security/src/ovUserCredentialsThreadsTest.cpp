#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CryptoTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "ovIUserCredentials.h"

namespace ovtest {
namespace {

const char kNickname[] = "Ovelandi User Certificate";
const char kDomain[] = "users.ovelandi.org";
const char kUserId[] = "alice@users.ovelandi.org";

using UserCredentialsThreadsTest = CryptoProfileTest;

// One credentials object is shared by every subsystem. Its user id is
// filled lazily from the certificate by whichever thread asks first, while
// others read it and sign-up clears it: all of that under the object's lock.
TEST_F(UserCredentialsThreadsTest, LazyUserIdUnderConcurrentReadersAndClears) {
  CertTool tool = Tool();
  tool.MakeAuthority(kDomain, "CN=Ovelandi Users,O=Ovelandi");
  tool.MakeIssued(kNickname, std::string("CN=") + kUserId, kDomain);
  ASSERT_EQ(OpenNss(), NS_OK);

  constexpr int kRounds = 20, kReaders = 4, kCalls = 30;
  for (int round = 0; round < kRounds; ++round) {
    nsresult rv;
    nsCOMPtr<ovIUserCredentials> credentials = do_CreateInstance(OV_USERCREDENTIALS_CONTRACTID, &rv);
    ASSERT_EQ(rv, NS_OK);
    ASSERT_EQ(credentials->Init(nsCString(kNickname), nsCString(kDomain)), NS_OK);
    // Empty again: the first GetUserId of the round fills it.
    ASSERT_EQ(credentials->SetUserName(EmptyCString()), NS_OK);

    std::atomic<int> ready{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kReaders; ++t) {
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        while (ready.load() < kReaders + 1) {
        }
        for (int i = 0; i < kCalls; ++i) {
          nsCString id, name, nickname;
          if (NS_FAILED(credentials->GetUserId(id)) || !id.EqualsLiteral(kUserId)) wrong.fetch_add(1);
          if (t % 2 && (NS_FAILED(credentials->GetUserName(name)) || !name.EqualsLiteral("alice"))) wrong.fetch_add(1);
          if (NS_FAILED(credentials->GetNickname(nickname)) || !nickname.EqualsLiteral(kNickname)) wrong.fetch_add(1);
        }
      });
    }
    threads.emplace_back([&] {
      ready.fetch_add(1);
      while (ready.load() < kReaders + 1) {
      }
      for (int i = 0; i < kCalls; ++i) {
        credentials->SetUserName(EmptyCString());
        credentials->SetPassword("typed at login");
        credentials->HashPassword();
      }
    });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0) << "round " << round;
  }
}

}  // namespace
}  // namespace ovtest
