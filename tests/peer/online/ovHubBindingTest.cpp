// The hub binders and the hub connector hand results on exactly once, with
// the codes the online service relies on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "ovIHubTie.h"
#include "NetworkDoubles.h"
#include "ovIOperationListener.h"
#include "ovISession.h"
#include "ovISessionService.h"
#include "peer/online/ovOnlineServiceHubBindSession.h"
#include "peer/online/ovOnlineServiceHubConnector.h"

namespace {

// Keeps the results of a tie in three parallel lists, one entry per call, so the length of
// mStatuses is the number of reports and the same index in each list belongs to the same call.
class TieListener final : public ovIOperationListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnAsyncResult(nsISupports* aResult, nsISupports*, const char* aOperation, nsresult aStatus) override {
    // A std::string cannot be built from a null pointer, so a missing operation name is stored as
    // an empty string.
    mOperations.push_back(aOperation ? aOperation : "");
    mStatuses.push_back(aStatus);
    mSubjects.push_back(aResult);
    return NS_OK;
  }
  std::vector<std::string> mOperations;
  std::vector<nsresult> mStatuses;
  // Plain pointers that hold no reference: a subject may be used only while something else, here
  // the binder under test, keeps it alive.
  std::vector<nsISupports*> mSubjects;

 private:
  ~TieListener() = default;
};
NS_IMPL_ISUPPORTS(TieListener, ovIOperationListener)

class Owner final : public ovIHubConnectorOwner {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnHubConnectorFinished(ovIHubConnector*, nsresult aStatus) override {
    mStatuses.push_back(aStatus);
    return NS_OK;
  }
  std::vector<nsresult> mStatuses;

 private:
  ~Owner() = default;
};
NS_IMPL_ISUPPORTS(Owner, ovIHubConnectorOwner)

// A session with the hub: open or not, it tells a listener added while
// open at once, as sessions do; the keep-alive and Close are recorded.
class SessionDouble final : public ovISession {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD SendPacket(ovIXmlPacket*, ovIPacketStatusListener*, PRUint32) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SetTimeout(PRUint32) override { return NS_OK; }
  NS_IMETHOD AddSessionListener(ovISessionListener* aListener) override {
    mListener = aListener;
    // With mOpen set the listener hears of the open session before this call returns, so a tie can
    // complete inside TieHub without an event loop.
    if (mOpen) aListener->OnSessionOpened(this);
    return NS_OK;
  }
  NS_IMETHOD RemoveSessionListener(ovISessionListener*) override { return NS_OK; }
  NS_IMETHOD Close() override {
    // Only the flag is set. No OnSessionClosed follows from here, so the test sends that call to
    // the binder itself.
    mClosed = true;
    return NS_OK;
  }
  NS_IMETHOD GetPeerIdentification(ovIPeerIdentification**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetPeerId(nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetKeepAlive(PRBool* aKeep) override {
    *aKeep = mKeep;
    return NS_OK;
  }
  NS_IMETHOD SetKeepAlive(PRBool aKeep) override {
    mKeep = aKeep;
    return NS_OK;
  }
  bool mOpen = false, mClosed = false;
  PRBool mKeep = PR_FALSE;
  nsCOMPtr<ovISessionListener> mListener;

 private:
  ~SessionDouble() = default;
};
NS_IMPL_ISUPPORTS(SessionDouble, ovISession, ovIPacketSender)

class SessionServiceDouble final : public ovISessionService {
 public:
  NS_DECL_ISUPPORTS
  explicit SessionServiceDouble(ovISession* aSession) : mSession(aSession) {}
  NS_IMETHOD OnSessionOpened(ovISession*) override { return NS_OK; }
  NS_IMETHOD OnSessionClosed(ovISession*, nsresult) override { return NS_OK; }
  NS_IMETHOD GetSessionCount(PRUint32*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD Init(ovINetworkContext*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD Shutdown() override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SetXmlProtocolFactory(ovIXmlProtocolFactory*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetSession(const nsACString& aPeerId, ovISession** aResult) override {
    // The copy into an nsCString gives a terminated buffer, which get() needs and an nsACString
    // does not promise.
    mAsked.push_back(nsCString(aPeerId).get());
    // The caller owns the reference it gets, as with any XPCOM getter; without the addref its
    // release would take away one that mSession holds.
    NS_ADDREF(*aResult = mSession);
    return NS_OK;
  }
  NS_IMETHOD FindSession(const nsACString&, ovISession**) override { return NS_ERROR_NOT_AVAILABLE; }
  NS_IMETHOD CloseAllSessions() override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD AddSessionListener(ovISessionListener*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD RemoveSessionListener(ovISessionListener*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  std::vector<std::string> mAsked;

 private:
  ~SessionServiceDouble() = default;
  nsCOMPtr<ovISession> mSession;
};
NS_IMPL_ISUPPORTS(SessionServiceDouble, ovISessionService, ovISessionListener)

// Binding over a session: an open session ties at once and is kept alive;
// a closing one breaks the tie once, with its failure code or
// NS_ERROR_NET_RESET for a close that says success; Untie closes it.
TEST(HubBindSession, TiesOverTheSessionAndBreaksOnceWhenItCloses) {
  struct Case {
    const char* name;
    bool open;         // the session is open already
    nsresult reason;   // then it closes with this
    nsresult reported;
  };
  const Case cases[] = {
      {"open, closed with success", true, NS_OK, NS_ERROR_NET_RESET},
      {"opening, closed with a failure", false, NS_ERROR_CONNECTION_REFUSED, NS_ERROR_CONNECTION_REFUSED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nsRefPtr<SessionDouble> session = new SessionDouble();
    session->mOpen = c.open;
    nsRefPtr<SessionServiceDouble> sessions = new SessionServiceDouble(session);
    // Put in place before TieHub, which is given only the context and has to find the session
    // service through it.
    ovtest::NetworkContextDouble::sSessionService = static_cast<ovISessionService*>(sessions);
    nsCOMPtr<ovINetworkContext> context = new ovtest::NetworkContextDouble();
    nsRefPtr<ovOnlineServiceHubBindSession> binder = new ovOnlineServiceHubBindSession();
    nsRefPtr<TieListener> listener = new TieListener();
    ASSERT_EQ(binder->TieHub(context, "hub@example.test", listener), NS_OK);
    EXPECT_EQ(sessions->mAsked, std::vector<std::string>{"hub@example.test"});
    if (c.open) {
      // Checked straight after TieHub with nothing run in between: for an open session the success
      // is already there when the call returns.
      ASSERT_EQ(listener->mStatuses, std::vector<nsresult>{NS_OK});
      EXPECT_EQ(listener->mOperations, std::vector<std::string>{OV_HUBTIE_OPERATION});
      EXPECT_TRUE(session->mKeep);
    } else {
      EXPECT_TRUE(listener->mStatuses.empty());
    }
    // The open case has one report by now and the opening case none, so the checks below count
    // from here: 1 becomes 2, or 0 becomes 1.
    const size_t before = listener->mStatuses.size();
    // A success code cannot tell the listener that the tie is gone, so NS_OK arrives there as
    // NS_ERROR_NET_RESET, while NS_ERROR_CONNECTION_REFUSED passes through unchanged.
    binder->OnSessionClosed(session, c.reason);
    ASSERT_EQ(listener->mStatuses.size(), before + 1);
    EXPECT_EQ(listener->mStatuses.back(), c.reported);
    // The subject is the tie's handle, so the online service knows it.
    nsCOMPtr<ovIHubTieHandle> handle = do_QueryInterface(listener->mSubjects.back());
    EXPECT_TRUE(handle);
    // The same close once more must add no report, since the break was already handed on.
    binder->OnSessionClosed(session, c.reason);
    EXPECT_EQ(listener->mStatuses.size(), before + 1);
    // Untie still succeeds after the tie broke, and it is what closes the session: mClosed is set
    // by the double's Close alone.
    EXPECT_EQ(binder->Untie(NS_ERROR_ABORT), NS_OK);
    EXPECT_TRUE(session->mClosed);
    // The static outlives this round while the doubles do not, so it is cleared before they go out
    // of scope.
    ovtest::NetworkContextDouble::sSessionService = nullptr;
  }
}

TEST(HubConnector, ACancelledConnectorReportsNothing) {
  nsRefPtr<ovOnlineServiceHubConnector> connector = new ovOnlineServiceHubConnector();
  nsRefPtr<Owner> owner = new Owner();
  // A null and an empty hub name are refused through the return value alone; the owner given in
  // the same call hears nothing, as the check further down shows.
  EXPECT_EQ(connector->Connect(nullptr, owner), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(connector->Connect("", owner), NS_ERROR_INVALID_ARG);
  // No owner held: a late result goes nowhere.
  EXPECT_EQ(connector->OnDiscover(NS_OK), NS_OK);
  EXPECT_TRUE(owner->mStatuses.empty());
  // Cancel on a connector that never started succeeds as well, so a caller need not know how far
  // it got.
  EXPECT_EQ(connector->Cancel(), NS_OK);
  // A failure that comes after Cancel is swallowed just like the early success above: the call
  // returns NS_OK and the owner's list stays empty.
  EXPECT_EQ(connector->OnDiscover(NS_ERROR_FAILURE), NS_OK);
  EXPECT_TRUE(owner->mStatuses.empty());
}

}  // namespace
