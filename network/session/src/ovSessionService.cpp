/*
 * Keeps a table of sessions by peer id and hands callers a session's referent, while the table
 * itself holds the session. GetSession reuses a usable entry or builds an outgoing session,
 * AcceptSession enters incoming ones, and OnSessionClosed takes entries out. The service listens
 * to the sessions it makes and passes their opened and closed events on to its own listeners.
 * mLock guards the table, context, factory and listener list, and is released before listeners are
 * called. Init and SetXmlProtocolFactory must both come before GetSession.
 */
#include "network/session/src/ovSessionService.h"

#include <algorithm>
#include <new>

#include "network/session/src/ovSession.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"

#define OV_LOG_MODULE "xml_session"

namespace {
// The run state of a closing network context.
const PRInt32 kRunStateClosing = 2;

// Built from pointer and length, so a zero byte inside an id stays part of the key.
std::string Key(const nsACString& aPeerId) { return std::string(aPeerId.BeginReading(), aPeerId.Length()); }
}  // namespace

NS_IMPL_ISUPPORTS(ovSessionService, ovISessionService, ovISessionListener, ovISessionAcceptor)

NS_IMETHODIMP ovSessionService::GetSessionCount(PRUint32* aResult) {
  NS_ENSURE_TRUE_LOGGED(aResult, "aRetval", NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  *aResult = static_cast<PRUint32>(mSessions.size());
  return NS_OK;
}

NS_IMETHODIMP ovSessionService::Init(ovINetworkContext* aContext) {
  NS_ENSURE_TRUE_LOGGED(aContext, "networkContext", NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  mContext = aContext;
  return NS_OK;
}

NS_IMETHODIMP ovSessionService::Shutdown() {
  nsCOMPtr<ovIXmlProtocolFactory> factory;
  {
    // Clearing both under the lock makes later GetSession calls fail with
    // NS_ERROR_NOT_INITIALIZED. The factory is moved out so that it can be called without the
    // lock.
    ovMutexLock lock(mLock);
    mContext = nullptr;
    factory = std::move(mFactory);
  }
  // The acceptor is withdrawn before the sessions are closed, so the factory is told to stop
  // handing over streams before the table is emptied.
  if (factory) factory->SetSessionAcceptor(nullptr);
  CloseAllSessions();
  ovMutexLock lock(mLock);
  mListeners.clear();
  return NS_OK;
}

NS_IMETHODIMP ovSessionService::SetXmlProtocolFactory(ovIXmlProtocolFactory* aFactory) {
  NS_ENSURE_TRUE_LOGGED(aFactory, "xmlProtocolFactory", NS_ERROR_INVALID_ARG);
  {
    ovMutexLock lock(mLock);
    mFactory = aFactory;
  }
  // Called after the lock is released, because AcceptSession takes the same lock.
  return aFactory->SetSessionAcceptor(this);
}

// The caller must hold mLock. An entry that is no longer usable gives the same
// NS_ERROR_NOT_AVAILABLE as a missing one, and stays in the table until it is replaced or its
// close is reported.
nsresult ovSessionService::UsableLookup(const std::string& aPeerId, ovISession** aResult) {
  auto found = mSessions.find(aPeerId);
  if (found == mSessions.end()) return NS_ERROR_NOT_AVAILABLE;
  // The cast holds because only ovSession objects are ever put into the table.
  auto* session = static_cast<ovSession*>(found->second.get());
  if (NS_FAILED(session->GetReferent(aResult))) return NS_ERROR_NOT_AVAILABLE;
  return NS_OK;
}

NS_IMETHODIMP ovSessionService::GetSession(const nsACString& aPeerId, ovISession** aResult) {
  NS_ENSURE_TRUE(aResult, NS_ERROR_INVALID_ARG);
  *aResult = nullptr;
  NS_ENSURE_TRUE(!(aPeerId.IsEmpty()), NS_ERROR_INVALID_ARG);
  // Held from the lookup to the insertion, so two threads asking for the same new peer can't each
  // create a session.
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE(mFactory, NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE(mContext, NS_ERROR_NOT_INITIALIZED);
  std::string key = Key(aPeerId);
  if (NS_SUCCEEDED(UsableLookup(key, aResult))) return NS_OK;
  PRInt32 state = 0;
  // Checked after the lookup, so an existing session can still be had while the network closes;
  // only new ones are refused. If the run state can't be read, creation goes ahead.
  if (NS_SUCCEEDED(mContext->GetRunState(&state)) && state == kRunStateClosing) return OV_ERROR_NETWORK_CLOSING;
  nsCOMPtr<ovIXmlProtocol> protocol;
  nsresult rv = mFactory->CreateProtocol(mContext, aPeerId, getter_AddRefs(protocol));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovSession> session = new (std::nothrow) ovSession();
  NS_ENSURE_TRUE(session, NS_ERROR_OUT_OF_MEMORY);
  session->SetPeerId(aPeerId);
  // Registered before InitOutgoing, so that an event raised as soon as the stream starts is not
  // missed.
  session->AddSessionListener(this);
  rv = session->GetReferent(aResult);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = session->InitOutgoing(mContext, protocol);
  NS_ENSURE_SUCCESS(rv, rv);
  try {
    // Assignment, not insert: an unusable session still filed under this peer must give way to the
    // new one.
    mSessions[key] = static_cast<ovISession*>(session.get());
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  return NS_OK;
}

NS_IMETHODIMP ovSessionService::FindSession(const nsACString& aPeerId, ovISession** aResult) {
  NS_ENSURE_TRUE_LOGGED(aResult, "_retval", NS_ERROR_INVALID_ARG);
  *aResult = nullptr;
  NS_ENSURE_TRUE_LOGGED(!aPeerId.IsEmpty(), "!(peerid.IsEmpty())", NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  // Unlike GetSession, this never creates a session and needs neither context nor factory.
  return UsableLookup(Key(aPeerId), aResult);
}

NS_IMETHODIMP ovSessionService::CloseAllSessions() {
  std::map<std::string, nsCOMPtr<ovISession>> sessions;
  {
    ovMutexLock lock(mLock);
    // The swap empties the table in one step, so each session is closed by one caller even if two
    // run this together.
    sessions.swap(mSessions);
  }
  // Closed outside the lock: a session's close may call back into us.
  for (auto& entry : sessions) {
    // Detached first, so these closes don't come back through OnSessionClosed.
    entry.second->RemoveSessionListener(this);
    entry.second->Close();
  }
  return NS_OK;
}

NS_IMETHODIMP ovSessionService::AddSessionListener(ovISessionListener* aListener) {
  NS_ENSURE_TRUE(aListener, NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  try {
    // Duplicates are kept: a listener added twice is called twice and must be removed twice.
    mListeners.emplace_back(aListener);
  } catch (const std::bad_alloc&) {
    return NS_ERROR_FAILURE;
  }
  return NS_OK;
}

NS_IMETHODIMP ovSessionService::RemoveSessionListener(ovISessionListener* aListener) {
  ovMutexLock lock(mLock);
  auto found = std::find(mListeners.begin(), mListeners.end(), aListener);
  NS_ENSURE_TRUE(found != mListeners.end(), NS_ERROR_NOT_AVAILABLE);
  mListeners.erase(found);
  return NS_OK;
}

NS_IMETHODIMP ovSessionService::AcceptSession(ovIXmlProtocol* aProtocol, const nsACString& aStreamID) {
  NS_ENSURE_TRUE(aProtocol, NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovSession> session = new (std::nothrow) ovSession();
  NS_ENSURE_TRUE(session, NS_ERROR_OUT_OF_MEMORY);
  session->AddSessionListener(this);
  nsCOMPtr<ovINetworkContext> context;
  {
    ovMutexLock lock(mLock);
    context = mContext;
  }
  nsCOMPtr<ovISession> referent;
  // Holding a referent during setup counts as a user, so the count can't drop to zero before the
  // session is filed.
  nsresult rv = session->GetReferent(getter_AddRefs(referent));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = session->InitIncoming(context, aProtocol, aStreamID);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIPeerIdentification> peer;
  // A session without peer identification is left out of the table, yet the call still succeeds.
  if (NS_SUCCEEDED(session->GetPeerIdentification(getter_AddRefs(peer))) && peer) {
    nsCString peerId;
    peer->GetPeerId(peerId);
    NS_ENSURE_TRUE_LOGGED(!peerId.IsEmpty(), "!(peerid.IsEmpty())", NS_ERROR_INVALID_ARG);
    session->SetPeerId(peerId);
    ovMutexLock lock(mLock);
    // The newest session wins: an earlier one for the same peer loses its entry.
    mSessions[Key(peerId)] = static_cast<ovISession*>(session.get());
  }
  // Released here: an incoming session no local user takes idles out.
  return NS_OK;
}

NS_IMETHODIMP ovSessionService::OnSessionOpened(ovISession* aSession) {
  std::vector<nsCOMPtr<ovISessionListener>> listeners;
  {
    ovMutexLock lock(mLock);
    // Listeners are called from a copy, so they may add or remove listeners meanwhile. One removed
    // during the round is still called.
    listeners = mListeners;
  }
  for (auto& listener : listeners) listener->OnSessionOpened(aSession);
  return NS_OK;
}

NS_IMETHODIMP ovSessionService::OnSessionClosed(ovISession* aSession, nsresult aStatus) {
  NS_ENSURE_TRUE(aSession, NS_ERROR_INVALID_ARG);
  nsCString peerId;
  nsresult rv = aSession->GetPeerId(peerId);
  NS_ENSURE_SUCCESS(rv, rv);
  std::vector<nsCOMPtr<ovISessionListener>> listeners;
  nsCOMPtr<ovISession> dropped;  // released outside the lock
  {
    ovMutexLock lock(mLock);
    auto found = mSessions.find(Key(peerId));
    // aSession is the referent; the table holds the session behind it.
    if (found != mSessions.end()) {
      auto* session = static_cast<ovSession*>(found->second.get());
      // The entry may already belong to a newer session for the same peer. If session A was
      // replaced by B, A's late close finds B, fails this test and leaves B in place.
      if (session->IsReferent(aSession)) {
        dropped = std::move(found->second);
        mSessions.erase(found);
      }
    }
    listeners = mListeners;
  }
  for (auto& listener : listeners) listener->OnSessionClosed(aSession, aStatus);
  return NS_OK;
}
