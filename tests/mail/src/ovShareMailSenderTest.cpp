// The share-mail sender on the main thread's queue with a composer double
// and a relay double: compose, then relay, the progress its sinks see
// (total 11), and a composer's or relay's failure ending the runner with
// that code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RefusingResource.h"
#include "ResourceTestSupport.h"
#include "mail/src/ovShareMailSender.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueueService.h"
#include "nsIMutableArray.h"
#include "nsServiceManagerUtils.h"
#include "ovIMailClientService.h"
#include "ovIShareMailComposer.h"
#include "ovModuleTestSupport.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

class Composer final : public ovIShareMailComposer, public ovIBackgroundProcessControl {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Init() override {
    ++mInits;
    return NS_OK;
  }
  NS_IMETHOD Compose(nsISimpleEnumerator* aResources, const nsACString& aSubject, const nsACString& aMessage) override {
    mComposed = true;
    mSubject = aSubject.BeginReading();
    mMessage = aMessage.BeginReading();
    return mComposeResult;
  }
  NS_IMETHOD Cancel(nsresult) override { return NS_OK; }
  NS_IMETHOD Pause() override { return NS_OK; }
  NS_IMETHOD Resume() override { return NS_OK; }
  NS_IMETHOD AddProgressSink(ovIBackgroundProcessProgressSink* aSink) override {
    mSink = aSink;
    return NS_OK;
  }
  NS_IMETHOD RemoveProgressSink(ovIBackgroundProcessProgressSink* aSink) override {
    if (mSink == aSink) mSink = nullptr;
    ++mRemoved;
    return NS_OK;
  }
  NS_IMETHOD Start(nsIEventQueue*) override { return NS_OK; }
  void Reset() {
    mInits = mRemoved = 0;
    mComposed = false;
    mSink = nullptr;
    mComposeResult = NS_OK;
  }
  int mInits = 0, mRemoved = 0;
  bool mComposed = false;
  std::string mSubject, mMessage;
  nsCOMPtr<ovIBackgroundProcessProgressSink> mSink;
  nsresult mComposeResult = NS_OK;

 private:
  ~Composer() = default;
};
NS_IMPL_ISUPPORTS(Composer, ovIShareMailComposer, ovIBackgroundProcessControl)

class Relay final : public ovIMailClientService {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Init(ovINetworkContext*) override { return NS_OK; }
  NS_IMETHOD Shutdown() override { return NS_OK; }
  NS_IMETHOD Start() override { return NS_OK; }
  NS_IMETHOD Stop() override { return NS_OK; }
  NS_IMETHOD GetNamespace(nsACString&) override { return NS_OK; }
  NS_IMETHOD GetNetworkContext(ovINetworkContext**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SendMail(ovIMailMessage* aMail, nsISimpleEnumerator* aTargets, ovIAsyncCallListener* aCallback,
                      nsIEventQueue* aQueue) override {
    mMail = aMail;
    mTargets = aTargets;
    mCallback = aCallback;
    return aQueue ? NS_OK : NS_ERROR_NULL_POINTER;
  }
  nsCOMPtr<ovIMailMessage> mMail;
  nsCOMPtr<nsISimpleEnumerator> mTargets;
  nsCOMPtr<ovIAsyncCallListener> mCallback;

 private:
  ~Relay() = default;
};
NS_IMPL_ISUPPORTS(Relay, ovIMailClientService, ovINetworkService)

class Record final : public restest::RefusingResource {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD GetProperty(const nsACString& aName, nsACString& aResult) override {
    if (aName.EqualsLiteral("Subject")) aResult.AssignLiteral("Holiday");
    else if (aName.EqualsLiteral("Body")) aResult.AssignLiteral("Have a look");
    else return NS_ERROR_NOT_AVAILABLE;
    return NS_OK;
  }

 private:
  ~Record() = default;
};
NS_IMPL_ISUPPORTS(Record, ovIResource)

// What the share job sees.
class Job final : public ovIBackgroundProcessProgressSink {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnBegin(nsISupports*, PRInt64 aTotal) override {
    mEvents.push_back("begin " + std::to_string(aTotal));
    return NS_OK;
  }
  NS_IMETHOD OnProgress(nsISupports*, nsISupports*, PRInt64 aCurrent, PRInt64 aTotal) override {
    mEvents.push_back("tick " + std::to_string(aCurrent) + "/" + std::to_string(aTotal));
    return NS_OK;
  }
  NS_IMETHOD OnFinish(nsISupports*, nsISupports*, nsresult aCondition) override {
    mFinished = true;
    mCondition = aCondition;
    return NS_OK;
  }
  std::vector<std::string> mEvents;
  bool mFinished = false;
  nsresult mCondition = NS_OK;

 private:
  ~Job() = default;
};
NS_IMPL_ISUPPORTS(Job, ovIBackgroundProcessProgressSink)

nsCOMPtr<nsISimpleEnumerator> Empty() {
  nsCOMPtr<nsIMutableArray> array = do_CreateInstance(NS_ARRAY_CONTRACTID);
  nsCOMPtr<nsISimpleEnumerator> list;
  array->Enumerate(getter_AddRefs(list));
  return list;
}

class ShareMailSenderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The main thread's queue, as the host makes it.
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    ASSERT_TRUE(queues);
    ASSERT_EQ(queues->CreateThreadEventQueue(), NS_OK);
    sComposer = new Composer();
    NS_ADDREF(sComposer);
    sRelay = new Relay();
    NS_ADDREF(sRelay);
    ASSERT_EQ(restest::RegisterDouble(OV_SHAREMAILCOMPOSER_CONTRACTID, static_cast<ovIShareMailComposer*>(sComposer)),
              NS_OK);
    ASSERT_EQ(restest::RegisterDouble(OV_MAILCLIENTSERVICE_CONTRACTID, static_cast<ovIMailClientService*>(sRelay)),
              NS_OK);
  }
  void SetUp() override {
    sComposer->Reset();
    sRelay->mCallback = nullptr;
    mSender = new ovShareMailSender();
    mJob = new Job();
    nsCOMPtr<ovIResource> record = new Record();
    ASSERT_EQ(mSender->SendShareMail(Empty(), record, Empty()), NS_OK);
    ASSERT_EQ(mSender->AddProgressSink(mJob), NS_OK);
    ASSERT_EQ(mSender->Start(NS_UI_THREAD_EVENTQ), NS_OK);
    ASSERT_TRUE(ovtest::SpinUntil([] { return sComposer->mComposed; }));
  }
  // The composer ends with a message.
  void Composed() {
    nsCOMPtr<ovIMailMessage> mail = do_CreateInstance(OV_MAILMESSAGE_CONTRACTID);
    ASSERT_EQ(sComposer->mSink->OnFinish(nullptr, mail, NS_OK), NS_OK);
    ASSERT_TRUE(ovtest::SpinUntil([] { return sRelay->mCallback != nullptr; }));
    EXPECT_EQ(sRelay->mMail.get(), mail.get());
  }
  static Composer* sComposer;
  static Relay* sRelay;
  nsRefPtr<ovShareMailSender> mSender;
  nsRefPtr<Job> mJob;
};
Composer* ShareMailSenderTest::sComposer = nullptr;
Relay* ShareMailSenderTest::sRelay = nullptr;

TEST_F(ShareMailSenderTest, ComposesThenRelaysAndEndsWithSuccess) {
  EXPECT_EQ(sComposer->mInits, 1);
  EXPECT_EQ(sComposer->mSubject, "Holiday");
  EXPECT_EQ(sComposer->mMessage, "Have a look");
  // A second mail before the first has ended.
  nsCOMPtr<ovIResource> record = new Record();
  EXPECT_EQ(mSender->SendShareMail(Empty(), record, Empty()), NS_ERROR_ALREADY_INITIALIZED);
  ASSERT_EQ(sComposer->mSink->OnProgress(nullptr, nullptr, 1, 9), NS_OK);
  ASSERT_EQ(sComposer->mSink->OnProgress(nullptr, nullptr, 2, 9), NS_OK);
  ASSERT_NO_FATAL_FAILURE(Composed());
  // Another call's completion changes nothing.
  ASSERT_EQ(sRelay->mCallback->OnCallComplete(nullptr, nullptr, NS_LITERAL_CSTRING("ovIOther"), NS_ERROR_FAILURE),
            NS_OK);
  ASSERT_EQ(sRelay->mCallback->OnCallComplete(nullptr, nullptr, NS_LITERAL_CSTRING(OV_MAIL_CLIENT_CALL), NS_OK),
            NS_OK);
  ASSERT_TRUE(ovtest::SpinUntil([this] { return mJob->mFinished; }));
  EXPECT_EQ(mJob->mCondition, NS_OK);
  EXPECT_EQ(mJob->mEvents, (std::vector<std::string>{"begin 11", "tick -1/11", "tick -1/11", "tick -1/11",
                                                      "tick -1/11"}));
  EXPECT_EQ(sComposer->mRemoved, 1);
  // Spent: a new mail is taken again.
  EXPECT_EQ(mSender->SendShareMail(Empty(), record, Empty()), NS_OK);
}

TEST_F(ShareMailSenderTest, ACompositionOrRelayFailureEndsTheRunWithItsCode) {
  ASSERT_EQ(sComposer->mSink->OnFinish(nullptr, nullptr, NS_ERROR_FILE_NOT_FOUND), NS_OK);
  ASSERT_TRUE(ovtest::SpinUntil([this] { return mJob->mFinished; }));
  EXPECT_EQ(mJob->mCondition, NS_ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(sRelay->mCallback, nullptr);
  EXPECT_EQ(sComposer->mRemoved, 1);

  // The next mail reaches the relay, which fails.
  SetUp();
  ASSERT_NO_FATAL_FAILURE(Composed());
  ASSERT_EQ(sRelay->mCallback->OnCallComplete(nullptr, nullptr, NS_LITERAL_CSTRING(OV_MAIL_CLIENT_CALL),
                                              NS_ERROR_ILLEGAL_VALUE),
            NS_OK);
  ASSERT_TRUE(ovtest::SpinUntil([this] { return mJob->mFinished; }));
  EXPECT_EQ(mJob->mCondition, NS_ERROR_ILLEGAL_VALUE);
}

TEST(ShareMailSender, ControlsNeedASend) {
  nsRefPtr<ovShareMailSender> sender = new ovShareMailSender();
  EXPECT_EQ(sender->Start(NS_UI_THREAD_EVENTQ), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(sender->Cancel(NS_OK), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(sender->Pause(), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(sender->Resume(), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(sender->AddProgressSink(nullptr), NS_ERROR_NULL_POINTER);
}

}  // namespace
