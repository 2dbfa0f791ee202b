// The socket wrapper between two running MFP services in a network of its
// own (alice on UDP 35000, bob on 35001, NSS callbacks): bob's port
// accepts alice's flow, notices arrive on the test's event queue, each
// notice allows one operation, reads of 1500 and 100 bytes of a 1024-byte
// message, peeks, a write of 5000 bytes, both identities, level 6 only,
// the buffered wait, cancelling, and the end of a flow.
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "MFPBaseWorld.h"
#include "MFPCryptoWorld.h"
#include "nsIEventQueue.h"
#include "nsIEventQueueService.h"
#include "nsServiceManagerUtils.h"
#include "nsISupportsImpl.h"
#include "ovDeploymentSettings.h"
#include "ovIPeerIdentification.h"
#include "ovModuleTestSupport.h"
#include "ovMFPTestAddresses.h"
#include "p2p/mfp/base/ovMFPInstanceGuard.h"
#include "p2p/mfp/base/ovMFPSocketWrapper.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using namespace mfpbase;

// The same user@domain form names the peer when alice opens her flow and is compared with the peer
// id each end reports: "bob" gives "bob@" followed by the users domain.
std::string Identity(const char* aUser) { return std::string(aUser) + "@" OV_USERS_DOMAIN; }

// Records the flags of each notice in order of arrival, so a test can look at the first answer and
// count later ones. The destructor is private because the object is reference counted: hold it in
// an nsRefPtr, never on the stack.
class Notices final : public ovISocketWrapperListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnPollEvent(PRUint32 aFlags, ovISocketWrapper* aWrapper) override {
    EXPECT_TRUE(aWrapper);
    mFlags.push_back(aFlags);
    return NS_OK;
  }
  std::vector<PRUint32> mFlags;

 private:
  ~Notices() = default;
};
NS_IMPL_ISUPPORTS(Notices, ovISocketWrapperListener)

class MFPSocketWrapper : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mfpcrypto::World::Get().Ready());
    // Notices are delivered through this thread's event queue. A thread that has none yet gets one
    // created, and the queue is then looked up again.
    mQueue = ovtest::MainQueue();
    if (!mQueue) {
      nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
      ASSERT_TRUE(queues);
      queues->CreateThreadEventQueue();
      mQueue = ovtest::MainQueue();
    }
    ASSERT_TRUE(mQueue);
    mAlice = StartedService(StartupConfig(35000), "alice");
    mBob = StartedService(StartupConfig(35001), "bob");
    ASSERT_TRUE(mAlice && mBob);
    ASSERT_EQ(mAlice->GetMFPInstance(&mAliceI), NS_OK);
    ASSERT_EQ(mBob->GetMFPInstance(&mBobI), NS_OK);
    // Bob's port has to be open before alice's flow can reach it. The 7 given here is the same
    // number that her MFP_flow_open call passes below.
    int port = MFP_port_open(mBobI, 7);
    ASSERT_GE(port, 0);
    ASSERT_EQ(ovMFPSocketWrapper::CreateWrapper(port, OV_MFPWRAPPER_PORT, mBob, mQueue, getter_AddRefs(mPort)), NS_OK);
    struct sockaddr_storage to = ovMFPStorage(ovMFPLoopback(35001));
    std::string identity = Identity("bob");
    int flow = MFP_flow_open(mAliceI, &to, 1, 0, identity.data(), int(identity.size()), 7, 65536, 65536, 0, 0);
    ASSERT_GE(flow, 0);
    ASSERT_EQ(ovMFPSocketWrapper::CreateWrapper(flow, OV_MFPWRAPPER_FLOW, mAlice, mQueue, getter_AddRefs(mOut)),
              NS_OK);
    // The first message makes the flow known at bob's port.
    WaitFor(mOut, PR_FALSE, PR_TRUE);
    // The fixture leaves this message unread. It is therefore the first thing a test gets from
    // mIn, and a test interested in a later message has to read Message(1024, 0) first.
    Send(Message(1024, 0));
    mIn = AcceptOne();
    ASSERT_TRUE(mIn);
  }
  // The wrappers are closed and their events run while both services are still up; only then are
  // the references dropped and the services shut down. The second drain runs what the shutdown
  // itself has queued. The check on mOut also serves the test that closes that wrapper and clears
  // the member itself.
  void TearDown() override {
    if (mIn) mIn->Close();
    if (mOut) mOut->Close();
    if (mPort) mPort->Close();
    Drain();
    mIn = mOut = mPort = nullptr;
    if (mAlice) mAlice->Shutdown();
    if (mBob) mBob->Shutdown();
    Drain();
  }
  // Several passes instead of one, so that an event queued while another is handled still gets its
  // turn in a later pass.
  void Drain() {
    for (int i = 0; i < 5; ++i) mQueue->ProcessPendingEvents();
  }
  // Waits for the wrapper's next notice; its flags.
  PRUint32 WaitFor(ovMFPSocketWrapper* aWrapper, PRBool aRead, PRBool aWrite, PRUint32 aTtl = 0) {
    // A fresh listener for each call means that mFlags[0] can only be the answer to this wait, not
    // one left from an earlier wait.
    nsRefPtr<Notices> notices = new Notices();
    EXPECT_EQ(aWrapper->AsyncWait(notices, aRead, aWrite, aTtl), NS_OK);
    // The notice is an event on this thread's queue, so the condition has to pump the queue itself
    // or the flags would never be filled in. The namespace must be spelled out, because the
    // fixture's own WaitFor hides the free function.
    bool came = mfpbase::WaitFor([&] {
      mQueue->ProcessPendingEvents();
      return !notices->mFlags.empty();
    });
    EXPECT_TRUE(came);
    // A wait that runs out gives 0, so callers testing for OV_POLL_READABLE or OV_POLL_WRITABLE
    // fail as well.
    return came ? notices->mFlags[0] : 0;
  }
  // Steps seven letters at a time through the alphabet: seed 0 starts "ahovc", seed 1 "bipwd". As
  // 7 and 26 share no factor, all 26 letters pass before the pattern repeats, so lost or shifted
  // bytes show up. Seeds 0 to 4, as used here, differ at every position.
  static std::string Message(size_t aLength, int aSeed) {
    std::string m(aLength, '\0');
    for (size_t i = 0; i < aLength; ++i) m[i] = char('a' + (i * 7 + size_t(aSeed)) % 26);
    return m;
  }
  // Needs a writable notice for mOut that has not been used yet, so a WaitFor for writing goes
  // before each call. Without it the write gives NS_BASE_STREAM_WOULD_BLOCK.
  void Send(const std::string& aMessage) {
    PRUint32 written = 0;
    ASSERT_EQ(mOut->Write(aMessage.data(), PRUint32(aMessage.size()), &written), NS_OK);
    EXPECT_EQ(written, std::min<PRUint32>(PRUint32(aMessage.size()), 1024));
  }
  // Waits and accepts in turn until a flow comes. Gives null when a notice is not readable or
  // after 100 fruitless rounds, which SetUp turns into a failure.
  nsRefPtr<ovMFPSocketWrapper> AcceptOne() {
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (!(WaitFor(mPort, PR_TRUE, PR_FALSE) & OV_POLL_READABLE)) return nullptr;
      nsCOMPtr<ovIMFPSocketWrapper> flow;
      nsresult rv = mPort->Accept(getter_AddRefs(flow));
      // A readable notice does not promise a flow. The attempt has used the notice up, so the next
      // round has to wait for a new one before accepting again.
      if (rv == NS_BASE_STREAM_WOULD_BLOCK) continue;
      EXPECT_EQ(rv, NS_OK);
      // The cast relies on Accept handing out the concrete wrapper class. The returned nsRefPtr
      // takes its own reference before the local one is released.
      return static_cast<ovMFPSocketWrapper*>(flow.get());
    }
    return nullptr;
  }
  // The next message at bob, read whole through a 1500-byte buffer.
  std::string ReadMessage() {
    for (int attempt = 0; attempt < 100; ++attempt) {
      EXPECT_TRUE(WaitFor(mIn, PR_TRUE, PR_FALSE) & OV_POLL_READABLE);
      char buffer[1500];
      PRUint32 read = 0;
      nsresult rv = mIn->Read(buffer, sizeof(buffer), &read);
      // As in AcceptOne, a notice may come without a message to read; the loop then waits again.
      // After 100 such rounds the result is an empty string, which matches no message sent here.
      if (rv == NS_BASE_STREAM_WOULD_BLOCK) continue;
      EXPECT_EQ(rv, NS_OK);
      return std::string(buffer, read);
    }
    return std::string();
  }

  nsCOMPtr<nsIEventQueue> mQueue;
  nsRefPtr<ovMFPService> mAlice, mBob;
  // Engine handles of the two running services, for the tests' direct MFP_ calls. The fixture
  // never releases them itself.
  MFP_instance_h mAliceI = nullptr, mBobI = nullptr;
  // Bob's listening port, alice's end of the flow, and bob's end as accepted from that port. What
  // is written to mOut is read from mIn.
  nsRefPtr<ovMFPSocketWrapper> mPort, mOut, mIn;
};

TEST_F(MFPSocketWrapper, ReadsTakeOneMessageAtATime) {
  // The first message, whole into a large buffer; the notice is used up.
  EXPECT_EQ(ReadMessage(), Message(1024, 0));
  char buffer[1500];
  PRUint32 read = 0;
  EXPECT_EQ(mIn->Read(buffer, sizeof(buffer), &read), NS_BASE_STREAM_WOULD_BLOCK);

  // A 100-byte read of the next: 100 bytes, the other 924 from the buffer
  // (nine reads of 100, one of 24) while no notice allows an engine read.
  WaitFor(mOut, PR_FALSE, PR_TRUE);
  Send(Message(1024, 1));
  ASSERT_TRUE(WaitFor(mIn, PR_TRUE, PR_FALSE) & OV_POLL_READABLE);
  std::string got;
  ASSERT_EQ(mIn->Read(buffer, 100, &read), NS_OK);
  ASSERT_EQ(read, 100u);
  got.append(buffer, read);
  PRUint32 available = 0;
  ASSERT_EQ(mIn->Available(&available), NS_OK);
  EXPECT_EQ(available, 924u);
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(mIn->Read(buffer, 100, &read), NS_OK);
    EXPECT_EQ(read, i < 9 ? 100u : 24u);
    got.append(buffer, read);
  }
  // The 100 bytes from the engine read and the 924 from the buffer must join up without a gap or a
  // repeat.
  EXPECT_EQ(got, Message(1024, 1));
  EXPECT_EQ(mIn->Read(buffer, 100, &read), NS_BASE_STREAM_WOULD_BLOCK);
  ASSERT_EQ(mIn->Available(&available), NS_OK);
  EXPECT_EQ(available, 0u);

  // A peek and a read give the same bytes; the engine is asked once.
  WaitFor(mOut, PR_FALSE, PR_TRUE);
  Send(Message(300, 2));
  ASSERT_TRUE(WaitFor(mIn, PR_TRUE, PR_FALSE) & OV_POLL_READABLE);
  char peeked[300], taken[300];
  PRUint32 peekedCount = 0;
  // The one notice pays for this peek. The bytes have to stay in the wrapper's buffer, or the read
  // that follows would find no notice left and block.
  ASSERT_EQ(mIn->Peek(peeked, sizeof(peeked), &peekedCount), NS_OK);
  ASSERT_EQ(mIn->Read(taken, sizeof(taken), &read), NS_OK);
  EXPECT_EQ(peekedCount, 300u);
  EXPECT_EQ(read, 300u);
  EXPECT_EQ(std::string(peeked, peekedCount), Message(300, 2));
  EXPECT_EQ(std::string(taken, read), Message(300, 2));
  EXPECT_EQ(mIn->Read(taken, sizeof(taken), &read), NS_BASE_STREAM_WOULD_BLOCK);

  // Refusals.
  EXPECT_EQ(mIn->Read(nullptr, 10, &read), NS_ERROR_NULL_POINTER);
  // Nothing is buffered and no notice is left at this point, so a valid read would block. Getting
  // these codes instead shows that the arguments are checked first.
  EXPECT_EQ(mIn->Read(buffer, 0, &read), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(mIn->Read(buffer, 10, nullptr), NS_ERROR_NULL_POINTER);
}

TEST_F(MFPSocketWrapper, AWaitWhileBufferedDataWaitsIsAnsweredAtOnce) {
  WaitFor(mOut, PR_FALSE, PR_TRUE);
  Send(Message(1024, 3));
  // The message from SetUp is still ahead of the one just sent, so it has to be taken out first.
  EXPECT_EQ(ReadMessage(), Message(1024, 0));
  ASSERT_TRUE(WaitFor(mIn, PR_TRUE, PR_FALSE) & OV_POLL_READABLE);
  char buffer[10];
  PRUint32 read = 0;
  ASSERT_EQ(mIn->Read(buffer, sizeof(buffer), &read), NS_OK);
  // 1014 bytes are buffered: the wait is answered without the engine, and
  // the wrapper stays registered for the exception.
  nsRefPtr<Notices> notices = new Notices();
  ASSERT_EQ(mIn->AsyncWait(notices, PR_TRUE, PR_FALSE, 0), NS_OK);
  ASSERT_TRUE(mfpbase::WaitFor([&] {
    mQueue->ProcessPendingEvents();
    return !notices->mFlags.empty();
  }));
  // Compared whole, not masked: the immediate answer may carry no other flag.
  EXPECT_EQ(notices->mFlags[0], OV_POLL_READABLE);
  PRBool registered = PR_FALSE;
  // Registration may complete after AsyncWait has returned, hence the polling.
  ASSERT_TRUE(mfpbase::WaitFor([&] {
    mIn->IsRegisteredInLoop(&registered);
    return registered != PR_FALSE;
  }));
  // Stopping the poll cancels the wait: a notice of 0.
  ASSERT_EQ(mIn->RequestPoll(notices, PR_FALSE, PR_FALSE), NS_OK);
  ASSERT_TRUE(mfpbase::WaitFor([&] {
    mQueue->ProcessPendingEvents();
    return notices->mFlags.size() == 2;
  }));
  EXPECT_EQ(notices->mFlags[1], 0u);
  // Asked once, without polling: when the notice of 0 has arrived, the wrapper must already be out
  // of the loop.
  ASSERT_EQ(mIn->IsRegisteredInLoop(&registered), NS_OK);
  EXPECT_FALSE(registered);
}

TEST_F(MFPSocketWrapper, WritesCarryAtMostOneMessage) {
  // Clears the message from SetUp, so that the last read of this test gets the big one.
  EXPECT_EQ(ReadMessage(), Message(1024, 0));
  ASSERT_TRUE(WaitFor(mOut, PR_FALSE, PR_TRUE) & OV_POLL_WRITABLE);
  std::string big = Message(5000, 4);
  PRUint32 written = 0;
  ASSERT_EQ(mOut->Write(big.data(), PRUint32(big.size()), &written), NS_OK);
  // The caller has to offer the other 3976 bytes again after another writable notice; nothing here
  // sends them later.
  EXPECT_EQ(written, 1024u);
  // The notice is used up.
  EXPECT_EQ(mOut->Write(big.data(), 10, &written), NS_BASE_STREAM_WOULD_BLOCK);
  EXPECT_EQ(mOut->Write(big.data(), 0, &written), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(mOut->Write(nullptr, 10, &written), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(ReadMessage(), big.substr(0, 1024));
}

TEST_F(MFPSocketWrapper, IdentitiesSecurityAndAddresses) {
  struct Case {
    const char* name;
    ovMFPSocketWrapper* wrapper;
    std::string peer;
    int peerPort;
    int selfPort;
  } cases[] = {{"bob's accepted flow", mIn, Identity("alice"), 35000, 35001},
               {"alice's flow", mOut, Identity("bob"), 35001, 35000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nsCOMPtr<ovIPeerIdentification> peer;
    ASSERT_EQ(c.wrapper->GetPeerIdentification(getter_AddRefs(peer)), NS_OK);
    nsCString id;
    ASSERT_EQ(peer->GetPeerId(id), NS_OK);
    EXPECT_EQ(std::string(id.get()), c.peer);
    nsCOMPtr<ovICertificate> cert;
    ASSERT_EQ(peer->GetCertificate(getter_AddRefs(cert)), NS_OK);
    EXPECT_TRUE(cert);
    PRUint32 level = 0;
    ASSERT_EQ(c.wrapper->GetSecurityLevel(&level), NS_OK);
    EXPECT_EQ(level, 6u);
    struct Level {
      PRUint32 level;
      nsresult expected;
    } levels[] = {{5, NS_ERROR_FAILURE}, {0, NS_ERROR_FAILURE}, {7, NS_ERROR_FAILURE}, {6, NS_OK}};
    for (const Level& l : levels) EXPECT_EQ(c.wrapper->SetSecurity(l.level, nullptr, nsCString()), l.expected) << l.level;
    PRNetAddr address;
    ASSERT_EQ(c.wrapper->GetPeerAddr(&address), NS_OK);
    EXPECT_EQ(ntohs(address.inet.port), c.peerPort);
    ASSERT_EQ(c.wrapper->GetSelfAddr(&address), NS_OK);
    EXPECT_EQ(ntohs(address.inet.port), c.selfPort);
    // Both start with the opposite of the expected value, so a getter that returns NS_OK without
    // setting its result is caught.
    PRBool up = PR_FALSE, down = PR_TRUE;
    ASSERT_EQ(c.wrapper->IsSessionUp(&up), NS_OK);
    EXPECT_TRUE(up);
    ASSERT_EQ(c.wrapper->IsSessionDown(&down), NS_OK);
    EXPECT_FALSE(down);
    ASSERT_EQ(c.wrapper->SetConnectionFashion(nsCString("mfp")), NS_OK);
    nsCString fashion;
    ASSERT_EQ(c.wrapper->GetConnectionFashion(fashion), NS_OK);
    EXPECT_EQ(std::string(fashion.get()), "mfp");
  }
  // A port has no session and accepts; a flow does not accept.
  PRBool down = PR_TRUE;
  ASSERT_EQ(mPort->IsSessionDown(&down), NS_OK);
  EXPECT_FALSE(down);
  nsCOMPtr<ovIMFPSocketWrapper> none;
  EXPECT_EQ(mIn->Accept(getter_AddRefs(none)), NS_ERROR_UNEXPECTED);
  EXPECT_EQ(mPort->Accept(nullptr), NS_ERROR_NULL_POINTER);
}

TEST_F(MFPSocketWrapper, ClosedWrappersRefuseAndThePeerSeesTheEnd) {
  EXPECT_EQ(ReadMessage(), Message(1024, 0));
  // Alice's wrapper is registered (it waited): its close goes through the loop.
  ASSERT_EQ(mOut->Close(), NS_OK);
  PRBool registered = PR_TRUE;
  // NS_OK from Close only means that the close was taken on. Polling until the wrapper reports
  // itself uninitialised makes sure that it has happened before the refusals below are checked.
  ASSERT_TRUE(mfpbase::WaitFor([&] { return mOut->IsRegisteredInLoop(&registered) == NS_ERROR_NOT_INITIALIZED; }));
  // Bob learns the end: a read gives NS_BASE_STREAM_CLOSED or the notice
  // is an exception.
  bool ended = false;
  for (int attempt = 0; attempt < 100 && !ended; ++attempt) {
    PRUint32 flags = WaitFor(mIn, PR_TRUE, PR_FALSE);
    if (flags & OV_POLL_EXCEPTION) {
      ended = true;
      break;
    }
    char buffer[1500];
    PRUint32 read = 0;
    // Any result other than the closed code, such as a read that would block, leads to another
    // wait.
    nsresult rv = mIn->Read(buffer, sizeof(buffer), &read);
    if (rv == NS_BASE_STREAM_CLOSED) ended = true;
  }
  EXPECT_TRUE(ended);
  // What a closed wrapper still answers, and what it refuses.
  char buffer[10];
  PRUint32 count = 0;
  nsCString text;
  PRInt16 id = 0;
  PRBool flag = PR_FALSE;
  nsRefPtr<Notices> notices = new Notices();
  EXPECT_EQ(mOut->Close(), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(mOut->Read(buffer, sizeof(buffer), &count), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(mOut->Write(buffer, sizeof(buffer), &count), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(mOut->Available(&count), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(mOut->AsyncWait(notices, PR_TRUE, PR_FALSE, 0), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(mOut->GetConnectionFashion(text), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(mOut->GetID(&id), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(mOut->IsSessionUp(&flag), NS_ERROR_NOT_INITIALIZED);
  // The relay host name can still be set and read back after the close, unlike the calls above.
  EXPECT_EQ(mOut->SetRelayHostname(nsCString("hub")), NS_OK);
  EXPECT_EQ(mOut->GetRelayHostname(text), NS_OK);
  EXPECT_EQ(std::string(text.get()), "hub");
  EXPECT_EQ(mOut->Destroy(), NS_OK);
  // Keeps TearDown from closing this wrapper again.
  mOut = nullptr;
  // Never registered: the close is at once.
  int port = MFP_port_open(mBobI, 9);
  nsRefPtr<ovMFPSocketWrapper> loose;
  ASSERT_EQ(ovMFPSocketWrapper::CreateWrapper(port, OV_MFPWRAPPER_PORT, mBob, mQueue, getter_AddRefs(loose)), NS_OK);
  ASSERT_EQ(loose->Close(), NS_OK);
  EXPECT_EQ(loose->GetID(&id), NS_ERROR_NOT_INITIALIZED);
  // The wrapper's close has closed the engine's port as well, so closing the same number again
  // must fail.
  EXPECT_LT(MFP_port_close(mBobI, port), 0);
}

// CloseNow leaves the engine's port free when it returns, whether the loop
// had registered the wrapper or its wait was still on the way there (the
// close of a listener followed at once by a new listen on the same port).
TEST_F(MFPSocketWrapper, CloseNowFreesTheEnginePortBeforeReturning) {
  struct Case {
    const char* name;
    bool waitForRegistration;
    int rounds;
  };
  const Case cases[] = {
      {"registered", true, 20},
      {"wait on its way to the loop", false, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < c.rounds; ++round) {
      int port = MFP_port_open(mBobI, 9);
      ASSERT_GE(port, 0) << "port 9 still open in round " << round;
      nsRefPtr<ovMFPSocketWrapper> listener;
      ASSERT_EQ(ovMFPSocketWrapper::CreateWrapper(port, OV_MFPWRAPPER_PORT, mBob, mQueue, getter_AddRefs(listener)),
                NS_OK);
      nsRefPtr<Notices> notices = new Notices();
      ASSERT_EQ(listener->AsyncWait(notices, PR_TRUE, PR_FALSE, 0), NS_OK);
      if (c.waitForRegistration) {
        PRBool registered = PR_FALSE;
        ASSERT_TRUE(mfpbase::WaitFor([&] { return listener->IsRegisteredInLoop(&registered) == NS_OK && registered; }));
      }
      ASSERT_EQ(listener->CloseNow(), NS_OK) << "round " << round;
      PRInt16 id = 0;
      EXPECT_EQ(listener->GetID(&id), NS_ERROR_NOT_INITIALIZED);
    }
    // The loop survived every close (no closed id left in its table).
    PRBool running = PR_FALSE;
    ASSERT_EQ(mBob->IsRunning(&running), NS_OK);
    EXPECT_TRUE(running);
    Drain();
  }
  // The port a listener closed that way serves again: bob accepts alice's
  // flow to it.
  int port = MFP_port_open(mBobI, 9);
  ASSERT_GE(port, 0);
  nsRefPtr<ovMFPSocketWrapper> listener;
  ASSERT_EQ(ovMFPSocketWrapper::CreateWrapper(port, OV_MFPWRAPPER_PORT, mBob, mQueue, getter_AddRefs(listener)), NS_OK);
  struct sockaddr_storage to = ovMFPStorage(ovMFPLoopback(35001));
  std::string identity = Identity("bob");
  int flow = MFP_flow_open(mAliceI, &to, 1, 0, identity.data(), int(identity.size()), 9, 65536, 65536, 0, 0);
  ASSERT_GE(flow, 0);
  nsRefPtr<ovMFPSocketWrapper> out;
  ASSERT_EQ(ovMFPSocketWrapper::CreateWrapper(flow, OV_MFPWRAPPER_FLOW, mAlice, mQueue, getter_AddRefs(out)), NS_OK);
  WaitFor(out, PR_FALSE, PR_TRUE);
  PRUint32 written = 0;
  ASSERT_EQ(out->Write("hello", 5, &written), NS_OK);
  nsCOMPtr<ovIMFPSocketWrapper> accepted;
  for (int attempt = 0; attempt < 100 && !accepted; ++attempt) {
    if (!(WaitFor(listener, PR_TRUE, PR_FALSE) & OV_POLL_READABLE)) break;
    nsresult rv = listener->Accept(getter_AddRefs(accepted));
    if (rv != NS_BASE_STREAM_WOULD_BLOCK) {
      EXPECT_EQ(rv, NS_OK);
    }
  }
  EXPECT_TRUE(accepted);
  if (accepted) accepted->Close();
  out->Close();
  listener->Close();
  Drain();
}

// A socket transport may hold its wrapper after the service destroyed the
// engine instance (the network's close): the wrapper no longer reaches the
// engine, whose memory is gone, and reports the flow down.
TEST_F(MFPSocketWrapper, AWrapperOutlivingItsInstanceNoLongerCallsTheEngine) {
  EXPECT_EQ(ReadMessage(), Message(1024, 0));
  ASSERT_EQ(mAlice->Shutdown(), NS_OK);
  PRUint32 count = 7;
  PRNetAddr address{};
  PRBool up = PR_TRUE, down = PR_FALSE;
  nsCOMPtr<ovIPeerIdentification> identification;
  EXPECT_EQ(mOut->Available(&count), NS_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(mOut->GetPeerAddr(&address), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(mOut->IsSessionUp(&up), NS_OK);
  EXPECT_FALSE(up);
  EXPECT_EQ(mOut->IsSessionDown(&down), NS_OK);
  EXPECT_TRUE(down);
  EXPECT_NE(mOut->GetPeerIdentification(getter_AddRefs(identification)), NS_OK);
  // The loop has ended with the service: the close is at once.
  EXPECT_EQ(mOut->Close(), NS_OK);
  PRInt16 id = 0;
  EXPECT_EQ(mOut->GetID(&id), NS_ERROR_NOT_INITIALIZED);
  mOut = nullptr;
  // A new instance on the same port is not the old one's.
  mAlice = StartedService(StartupConfig(35000), "alice");
  ASSERT_TRUE(mAlice);
}

// Threads keep asking a wrapper what reaches the engine while the service
// destroys the instance under it.
TEST_F(MFPSocketWrapper, CallsRacingTheInstancesDestructionStaySafe) {
  EXPECT_EQ(ReadMessage(), Message(1024, 0));
  std::atomic<bool> stop{false};
  std::atomic<int> calls{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      while (!stop.load()) {
        PRUint32 count = 0;
        PRNetAddr address{};
        PRBool flag = PR_FALSE;
        if (t == 0) mOut->Available(&count);
        if (t == 1) mOut->GetPeerAddr(&address);
        if (t == 2) mOut->IsSessionDown(&flag);
        calls.fetch_add(1);
      }
    });
  }
  ASSERT_TRUE(mfpbase::WaitFor([&] { return calls.load() > 1000; }));
  ASSERT_EQ(mAlice->Shutdown(), NS_OK);
  const int after = calls.load();
  EXPECT_TRUE(mfpbase::WaitFor([&] { return calls.load() > after + 1000; }));
  stop.store(true);
  for (auto& thread : threads) thread.join();
  PRBool down = PR_FALSE;
  EXPECT_EQ(mOut->IsSessionDown(&down), NS_OK);
  EXPECT_TRUE(down);
}

TEST_F(MFPSocketWrapper, CreationRefusesWhatItCannotUse) {
  nsRefPtr<ovMFPSocketWrapper> wrapper;
  EXPECT_EQ(ovMFPSocketWrapper::CreateWrapper(-1, OV_MFPWRAPPER_FLOW, mAlice, mQueue, getter_AddRefs(wrapper)),
            NS_ERROR_INVALID_ARG);
  // The id is not negative, so the refusal comes from the missing service and not from the check
  // that stops -1.
  EXPECT_EQ(ovMFPSocketWrapper::CreateWrapper(3, OV_MFPWRAPPER_FLOW, nullptr, mQueue, getter_AddRefs(wrapper)),
            NS_ERROR_NULL_POINTER);
  EXPECT_EQ(ovMFPSocketWrapper::CreateWrapper(3, OV_MFPWRAPPER_FLOW, mAlice, nullptr, getter_AddRefs(wrapper)),
            NS_ERROR_NULL_POINTER);
  // A service that is not running has no loop to give.
  nsRefPtr<ovMFPService> idle = new ovMFPService();
  EXPECT_EQ(ovMFPSocketWrapper::CreateWrapper(3, OV_MFPWRAPPER_FLOW, idle, mQueue, getter_AddRefs(wrapper)),
            NS_ERROR_NOT_INITIALIZED);
  // The component by contract has no id.
  nsRefPtr<ovMFPSocketWrapper> bare = new ovMFPSocketWrapper();
  PRInt16 id = 0;
  EXPECT_EQ(bare->GetID(&id), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(bare->Close(), NS_ERROR_NOT_INITIALIZED);
}

// Sockets close after the network's post-close, which destroys the
// service's instance: every engine call of a wrapper left over answers
// as on a dead flow instead of reaching freed memory (ASan), and a new
// instance at the same address is not taken for the old one.
TEST_F(MFPSocketWrapper, WrappersThatOutliveTheInstanceNoLongerReachTheEngine) {
  EXPECT_EQ(ReadMessage(), Message(1024, 0));
  ASSERT_EQ(mAlice->Shutdown(), NS_OK);
  char buffer[1500];
  PRUint32 count = 0;
  PRNetAddr address{};
  PRBool up = PR_TRUE;
  EXPECT_NE(mOut->Write(buffer, 100, &count), NS_OK);
  EXPECT_NE(mOut->Read(buffer, sizeof(buffer), &count), NS_OK);
  EXPECT_NE(mOut->GetPeerAddr(&address), NS_OK);
  EXPECT_EQ(mOut->IsSessionUp(&up), NS_OK);
  EXPECT_FALSE(up);
  mOut->Close();
  mOut = nullptr;
  // Alice starts again; the old wrapper's generation is not the new one's.
  mAlice = StartedService(StartupConfig(35000), "alice");
  ASSERT_TRUE(mAlice);
  MFP_instance_h again = nullptr;
  ASSERT_EQ(mAlice->GetMFPInstance(&again), NS_OK);
  EXPECT_NE(ovMFPInstanceGuard::GenerationOf(again), 0u);
  EXPECT_FALSE(ovMFPInstanceGuard::Use(mAliceI, ovMFPInstanceGuard::GenerationOf(mAliceI) + 1).Alive());
  EXPECT_FALSE(ovMFPInstanceGuard::Use(again, 0).Alive());
  EXPECT_TRUE(ovMFPInstanceGuard::Use(again, ovMFPInstanceGuard::GenerationOf(again)).Alive());
}

}  // namespace
