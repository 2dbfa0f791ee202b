/*
 * Plays the part of peer sessions in memory. Each session guards its packets and listeners with
 * its own mutex, and the service guards its map of sessions with another. SendPacket appends a
 * record whose position is the index Answer takes. GetSession creates through Session what
 * FindSession only looks up.
 */
#include "ScriptedSessions.h"

namespace peertest {

NS_IMPL_ISUPPORTS(ScriptedSession, ovISession, ovIPacketSender)

NS_IMETHODIMP ScriptedSession::SendPacket(ovIXmlPacket* aPacket, ovIPacketStatusListener* aListener,
                                          PRUint32 aReliability) {
  std::lock_guard<std::mutex> lock(mLock);
  // A refused packet is not recorded and its callback is left alone, so it takes up no index for
  // Answer.
  if (NS_FAILED(mRefuse)) return mRefuse;
  if (aPacket) aPacket->SetSendCallback(aListener);
  mSent.push_back({aPacket, aListener, aReliability});
  return NS_OK;
}

NS_IMETHODIMP ScriptedSession::SetTimeout(PRUint32) { return NS_OK; }

NS_IMETHODIMP ScriptedSession::AddSessionListener(ovISessionListener* aListener) {
  {
    std::lock_guard<std::mutex> lock(mLock);
    // A listener already in the list is not added again and hears no second OnSessionOpened.
    for (const auto& one : mListeners)
      if (one.get() == aListener) return NS_OK;
    mListeners.emplace_back(aListener);
  }
  // Open: the new listener hears so at once.
  return aListener->OnSessionOpened(this);
}

NS_IMETHODIMP ScriptedSession::RemoveSessionListener(ovISessionListener* aListener) {
  std::lock_guard<std::mutex> lock(mLock);
  for (auto it = mListeners.begin(); it != mListeners.end(); ++it) {
    if (it->get() == aListener) {
      mListeners.erase(it);
      return NS_OK;
    }
  }
  return NS_ERROR_FAILURE;
}

NS_IMETHODIMP ScriptedSession::Close() {
  CloseWith(NS_OK);
  return NS_OK;
}

NS_IMETHODIMP ScriptedSession::GetPeerIdentification(ovIPeerIdentification**) { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMETHODIMP ScriptedSession::GetPeerId(nsACString& aResult) {
  aResult.Assign(mPeerId.c_str());
  return NS_OK;
}

NS_IMETHODIMP ScriptedSession::GetKeepAlive(PRBool* aResult) {
  std::lock_guard<std::mutex> lock(mLock);
  *aResult = mKeep;
  return NS_OK;
}

NS_IMETHODIMP ScriptedSession::SetKeepAlive(PRBool aKeep) {
  std::lock_guard<std::mutex> lock(mLock);
  mKeep = aKeep;
  return NS_OK;
}

std::vector<ScriptedSession::Sent> ScriptedSession::SentPackets() {
  std::lock_guard<std::mutex> lock(mLock);
  return mSent;
}

size_t ScriptedSession::SentCount() {
  std::lock_guard<std::mutex> lock(mLock);
  return mSent.size();
}

void ScriptedSession::Answer(size_t aIndex, nsresult aStatus) {
  Sent sent;
  {
    std::lock_guard<std::mutex> lock(mLock);
    if (aIndex >= mSent.size()) return;
    // The copy holds its own reference, so the listener can be called after mLock is released.
    // With two packets sent, indexes 0 and 1 are valid; a second Answer for 1 finds no listener
    // and does nothing.
    sent = mSent[aIndex];
    // Each packet has one status; the listener is let go as a session would.
    mSent[aIndex].mListener = nullptr;
  }
  if (sent.mListener) sent.mListener->OnPacketStatus(this, sent.mPacket, aStatus);
}

void ScriptedSession::CloseWith(nsresult aReason) {
  std::vector<nsCOMPtr<ovISessionListener>> listeners;
  {
    std::lock_guard<std::mutex> lock(mLock);
    // The swap empties the list before the calls, so a second close does not reach these listeners
    // again, and one that removes itself in OnSessionClosed gets NS_ERROR_FAILURE without changing
    // the vector being walked.
    listeners.swap(mListeners);
  }
  for (const auto& listener : listeners) listener->OnSessionClosed(this, aReason);
}

int ScriptedSession::ListenerCount() {
  std::lock_guard<std::mutex> lock(mLock);
  return int(mListeners.size());
}

bool ScriptedSession::KeptAlive() {
  std::lock_guard<std::mutex> lock(mLock);
  return mKeep;
}

NS_IMPL_ISUPPORTS(ScriptedSessionService, ovISessionService, ovISessionListener)

NS_IMETHODIMP ScriptedSessionService::GetSessionCount(PRUint32* aResult) {
  std::lock_guard<std::mutex> lock(mLock);
  *aResult = PRUint32(mSessions.size());
  return NS_OK;
}

NS_IMETHODIMP ScriptedSessionService::GetSession(const nsACString& aPeerId, ovISession** aResult) {
  nsCOMPtr<ScriptedSession> session = Session(std::string(aPeerId.BeginReading(), aPeerId.Length()));
  return CallQueryInterface(session.get(), aResult);
}

NS_IMETHODIMP ScriptedSessionService::FindSession(const nsACString& aPeerId, ovISession** aResult) {
  std::lock_guard<std::mutex> lock(mLock);
  auto found = mSessions.find(std::string(aPeerId.BeginReading(), aPeerId.Length()));
  if (found == mSessions.end()) return NS_ERROR_NOT_AVAILABLE;
  return CallQueryInterface(found->second.get(), aResult);
}

nsCOMPtr<ScriptedSession> ScriptedSessionService::Session(const std::string& aPeerId) {
  std::lock_guard<std::mutex> lock(mLock);
  // operator[] inserts a null entry for a new id; it is filled under the same lock, so two threads
  // asking for one id get the same session.
  nsCOMPtr<ScriptedSession>& session = mSessions[aPeerId];
  if (!session) session = new ScriptedSession(aPeerId);
  return session;
}

void ScriptedSessionService::Clear() {
  // Declared before the lock, so it is destroyed after the unlock and the sessions are released
  // with mLock free.
  std::map<std::string, nsCOMPtr<ScriptedSession>> sessions;
  std::lock_guard<std::mutex> lock(mLock);
  sessions.swap(mSessions);
}

void ScriptedSessionService::Forget(const std::string& aPeerId) {
  std::lock_guard<std::mutex> lock(mLock);
  // CloseWith does not touch the map, so a closed session is still handed out until it is dropped
  // here or by Clear.
  mSessions.erase(aPeerId);
}

}  // namespace peertest
