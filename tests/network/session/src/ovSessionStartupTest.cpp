// The start-ups of the sessions layer driven by a real network context:
// what pre-init and post-init register, a peer's stream accepted through
// the protocol server, a network cut and the close.
#include <gtest/gtest.h>
#include <prio.h>

#include <string>

#include "LoopbackSocket.h"
#include "RuntimeTestSupport.h"
#include "ovINetworkContext.h"
#include "network/core/src/ovPeerIdentification.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueueService.h"
#include "nsIInterfaceRequestor.h"
#include "nsIObserver.h"
#include "nsIObserverService.h"
#include "nsServiceManagerUtils.h"
#include "ovINamespacePacketDispatcher.h"
#include "ovIProtocolServer.h"
#include "ovISessionService.h"
#include "ovModuleTestSupport.h"

// Takes a real network context through its whole life in one test. The two start-up observers are
// notified by hand first, then the context's Init makes the session service and dispatcher
// available through do_GetInterface. A raw socket plays the peer: its stream is accepted by the
// protocol server, shows up in the session service, ends at the network cut, and the context's
// Close withdraws both interfaces.
OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using ovtest::WaitFor;

// Stops at aCount bytes, at the end of the stream, on an error or after ten seconds without data,
// so a short result makes the caller's comparison fail instead of hanging. It may return more than
// was asked for.
std::string ReadAtLeast(PRFileDesc* aFd, size_t aCount) {
  std::string got;
  char buf[256];
  while (got.size() < aCount) {
    PRInt32 n = PR_Recv(aFd, buf, sizeof buf, 0, PR_SecondsToInterval(10));
    if (n <= 0) break;
    got.append(buf, n);
  }
  return got;
}

class SessionStartup : public ::testing::Test {
 protected:
  void SetUp() override {
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    nsCOMPtr<nsIEventQueue> main;
    queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(main));
    // Creates a queue only when this thread has none, so one that is already there stays in use.
    if (!main) queues->CreateThreadEventQueue();
    for (const char* contract : {"@ovelandi/session/startup;1", "@ovelandi/xmpp/startup;1"}) {
      nsCOMPtr<nsIObserver> startup = do_GetService(contract);
      ASSERT_TRUE(startup) << contract;
      // Has to happen before the context's Init, since the registrations the test looks for are
      // made during it.
      ASSERT_EQ(startup->Observe(nullptr, "xpcom-startup", nullptr), NS_OK);
      mStartups.push_back(startup);
    }
    // The process's context: transports attach to its socket thread.
    mContext = do_GetService(OV_NETWORKCONTEXT_CONTRACTID);
    ASSERT_TRUE(mContext);
  }
  void TearDown() override {
    PRInt32 state = 0;
    mContext->GetRunState(&state);
    // Closes a context that a failed assertion left running; after a complete test it is closed
    // already.
    if (state != OV_RUNSTATE_UNINITIALIZED) mContext->Close();
    for (auto& startup : mStartups) startup->Observe(nullptr, "xpcom-shutdown", nullptr);
  }
  nsISupports* Subject() { return mContext; }
  std::vector<nsCOMPtr<nsIObserver>> mStartups;
  nsCOMPtr<ovINetworkContext> mContext;
};

TEST_F(SessionStartup, RegistersAcceptsCutsAndCloses) {
  ASSERT_EQ(mContext->Init(nullptr, 36000), NS_OK);
  nsCOMPtr<ovISessionService> sessions = do_GetInterface(Subject());
  nsCOMPtr<ovINamespacePacketDispatcher> dispatcher = do_GetInterface(Subject());
  ASSERT_TRUE(sessions) << "pre-init registers the session service";
  ASSERT_TRUE(dispatcher) << "and the dispatcher";

  // A peer proving "carol" opens a stream on the shared port.
  PRFileDesc* raw = nullptr;
  nsCOMPtr<ovtest::LoopbackSocket> wrapped = ovtest::NewWrappedPair(&raw);
  nsCOMPtr<ovIPeerIdentification> carol = new ovPeerIdentification(nsCString("carol"), nullptr);
  wrapped->SetPeerIdentification(carol);
  nsCOMPtr<ovIProtocolServer> server;
  ASSERT_EQ(mContext->GetProtocolServer(getter_AddRefs(server)), NS_OK);
  ASSERT_EQ(server->AcceptByName("xmpp", wrapped), NS_OK) << "post-init registers the XML stream";
  // 8 is the length of the tag without its terminating zero.
  PR_Send(raw, "<stream>", 8, 0, PR_INTERVAL_NO_TIMEOUT);
  std::string answer = ReadAtLeast(raw, 38);
  EXPECT_EQ(answer.substr(0, 12), "<stream id=\"");
  ASSERT_TRUE(WaitFor([&] {
    PRUint32 n = 0;
    sessions->GetSessionCount(&n);
    return n == 1;
  }));
  nsCOMPtr<ovISession> session;
  EXPECT_EQ(sessions->FindSession(nsCString("carol"), getter_AddRefs(session)), NS_OK);
  // Lets go of the session, so that the test does not hold it across the cut.
  session = nullptr;

  // A cut closes the session: carol reads the end of the stream.
  nsCOMPtr<nsIObserverService> observers = do_GetService("@mozilla.org/observer-service;1");
  ASSERT_TRUE(observers);
  ASSERT_EQ(observers->NotifyObservers(Subject(), "ovelandi-network-cut", nullptr), NS_OK);
  PRUint32 count = 9;
  sessions->GetSessionCount(&count);
  // Read without waiting: the table has to be empty by the time NotifyObservers returns. The count
  // starts at 9 to show up a result that was not written.
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(ReadAtLeast(raw, 9), "</stream>");
  nsCOMPtr<ovISessionService> still = do_GetInterface(Subject());
  EXPECT_EQ(still.get(), sessions.get()) << "the cut keeps the registrations";
  PR_Close(raw);

  ASSERT_EQ(mContext->Close(), NS_OK);
  // The variable sessions still holds the service object, so a null here means that the context
  // gave up the registration.
  nsCOMPtr<ovISessionService> gone = do_GetInterface(Subject());
  nsCOMPtr<ovINamespacePacketDispatcher> goneToo = do_GetInterface(Subject());
  EXPECT_FALSE(gone);
  EXPECT_FALSE(goneToo);
}

}  // namespace
