/*
 * Carries packets between two in-process listeners as if a socket lay between them: a session's
 * send is queued on one worker thread, where the packet is turned into text, parsed afresh and
 * handed to the other side's listener. The handler's result and its ack message then go back to
 * the sender through the status listener, in the same job. Sessions hold a reference to the link
 * and the link holds its sessions, so Stop must be called to let either go. The link's lock guards
 * the shared peers, sessions and listeners, and is released before any listener is called.
 */
#include "RegistrarLink.h"

#include "nsComponentManagerUtils.h"
#include "ovDeploymentSettings.h"
#include "ovICertificate.h"
#include "ovNetworkErrors.h"

namespace registrationtest {

Worker::Worker() {
  mThread = std::thread([this] {
    std::unique_lock<std::mutex> lock(mLock);
    for (;;) {
      mChanged.wait(lock, [this] { return mStopping || !mJobs.empty(); });
      // Empty here means stopping: jobs still queued when the destructor sets mStopping run first,
      // because the queue is looked at before the flag.
      if (mJobs.empty()) return;
      std::function<void()> job = std::move(mJobs.front());
      mJobs.pop_front();
      // The job has left the queue but has not run yet; without this flag Flush would take the
      // empty queue for idle.
      mBusy = true;
      lock.unlock();
      job();
      lock.lock();
      mBusy = false;
      mChanged.notify_all();
    }
  });
}

Worker::~Worker() {
  {
    std::lock_guard<std::mutex> lock(mLock);
    mStopping = true;
  }
  mChanged.notify_all();
  mThread.join();
}

void Worker::Post(std::function<void()> aJob) {
  {
    std::lock_guard<std::mutex> lock(mLock);
    mJobs.push_back(std::move(aJob));
  }
  // The worker and the callers of Flush wait on the same condition variable, so waking a single
  // waiter could reach the wrong one.
  mChanged.notify_all();
}

// Must not be called from a job: mBusy stays set until that job returns, so the wait would not
// end.
void Worker::Flush() {
  std::unique_lock<std::mutex> lock(mLock);
  mChanged.wait(lock, [this] { return mJobs.empty() && !mBusy; });
}

NS_IMPL_ISUPPORTS(NamespaceRouter, ovIPacketReceiveListener)

void NamespaceRouter::Add(const char* aNamespace, ovIPacketReceiveListener* aListener) {
  std::lock_guard<std::mutex> lock(mLock);
  mRoutes.emplace_back(aNamespace, aListener);
}

NS_IMETHODIMP NamespaceRouter::OnPacketReceived(ovIPacketSender* aSession, ovIXmlPacket* aPacket,
                                                ovIPeerIdentification* aPeer) {
  nsCString ns;
  aPacket->GetNamespace(ns);
  nsCOMPtr<ovIPacketReceiveListener> target;
  {
    std::lock_guard<std::mutex> lock(mLock);
    // No break on a match, so of two routes for one namespace the one added later wins.
    for (auto& route : mRoutes)
      if (route.first == ns.get()) target = route.second;
  }
  return target ? target->OnPacketReceived(aSession, aPacket, aPeer) : OV_ERROR_UNKNOWN_PACKET;
}

NS_IMPL_ISUPPORTS(LinkSession, ovISession, ovIPacketSender)

NS_IMETHODIMP LinkSession::SendPacket(ovIXmlPacket* aPacket, ovIPacketStatusListener* aListener, PRUint32) {
  if (!aPacket) return NS_ERROR_INVALID_ARG;
  // NS_OK here means queued; the delivery's outcome reaches aListener later, on the worker thread.
  return mLink->Send(this, mClientSide, aPacket, aListener);
}
NS_IMETHODIMP LinkSession::SetTimeout(PRUint32) { return NS_OK; }
NS_IMETHODIMP LinkSession::AddSessionListener(ovISessionListener* aListener) {
  mLink->AddListener(aListener);
  return NS_OK;
}
NS_IMETHODIMP LinkSession::RemoveSessionListener(ovISessionListener* aListener) {
  mLink->RemoveListener(aListener);
  return NS_OK;
}
NS_IMETHODIMP LinkSession::Close() {
  mLink->Close(mClientSide);
  return NS_OK;
}
NS_IMETHODIMP LinkSession::GetPeerIdentification(ovIPeerIdentification**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP LinkSession::GetPeerId(nsACString&) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP LinkSession::GetKeepAlive(PRBool*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP LinkSession::SetKeepAlive(PRBool) { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMPL_ISUPPORTS(RegistrarLink, ovISessionService, ovISessionListener)

RegistrarLink::RegistrarLink(ovIPacketReceiveListener* aRegistrar, ovIPacketReceiveListener* aClient)
    : mRegistrar(aRegistrar), mClient(aClient) {
  mRegistrarPeer = do_CreateInstance(OV_PEERIDENTIFICATION_CONTRACTID);
  if (mRegistrarPeer) mRegistrarPeer->SetPeerId(nsCString(OV_REGISTRAR_IDENTITY));
}

RegistrarLink::~RegistrarLink() = default;

void RegistrarLink::Stop() {
  // Comes before mLock is taken, since the jobs being waited for need that lock themselves. A send
  // posted after Stop on a reachable link finds no target and reports NS_ERROR_NOT_AVAILABLE.
  mWorker.Flush();
  std::lock_guard<std::mutex> lock(mLock);
  mRegistrar = nullptr;
  mClient = nullptr;
  mListeners.clear();
  mClientSide = nullptr;
  mRegistrarSide = nullptr;
  mClientSides.clear();
}

nsCOMPtr<ovISession> RegistrarLink::ClientSide(size_t aIndex) {
  std::lock_guard<std::mutex> lock(mLock);
  return aIndex < mClientSides.size() ? mClientSides[aIndex] : nullptr;
}

void RegistrarLink::SetClientPeer(ovIPeerIdentification* aPeer) {
  std::lock_guard<std::mutex> lock(mLock);
  mClientPeer = aPeer;
}

void RegistrarLink::SetClientNickname(const nsACString& aNickname) {
  std::lock_guard<std::mutex> lock(mLock);
  mClientNickname = aNickname;
}

std::vector<nsCOMPtr<ovIXmlPacket>> RegistrarLink::SentByClient() {
  std::lock_guard<std::mutex> lock(mLock);
  return mSent;
}

NS_IMETHODIMP RegistrarLink::GetSession(const nsACString& aPeerId, ovISession** aResult) {
  if (!aPeerId.EqualsLiteral(OV_REGISTRAR_IDENTITY)) return NS_ERROR_NOT_AVAILABLE;
  std::lock_guard<std::mutex> lock(mLock);
  // The new pair replaces the last one: after two calls a send on session 0 still works, but the
  // registrar is given the second pair's end and its answers arrive on ClientSide(1).
  mClientSide = new LinkSession(this, true);
  mRegistrarSide = new LinkSession(this, false);
  mClientSides.push_back(mClientSide);
  NS_ADDREF(*aResult = mClientSide);
  return NS_OK;
}

nsresult RegistrarLink::Send(LinkSession* aFrom, bool aClientSide, ovIXmlPacket* aPacket,
                             ovIPacketStatusListener* aListener) {
  nsCOMPtr<ovIXmlPacket> packet = aPacket;
  nsCOMPtr<ovIPacketStatusListener> listener = aListener;
  nsCOMPtr<ovISession> from = aFrom;
  {
    std::lock_guard<std::mutex> lock(mLock);
    if (aClientSide) mSent.push_back(aPacket);
  }
  mWorker.Post([this, packet, listener, from, aClientSide] {
    nsCOMPtr<ovIPacketReceiveListener> target;
    nsCOMPtr<ovIPeerIdentification> peer;
    nsCOMPtr<ovISession> other;
    bool unreachable;
    {
      // Read when the job runs, not when the packet was sent, so a setter called in between still
      // applies.
      std::lock_guard<std::mutex> lock(mLock);
      target = aClientSide ? mRegistrar : mClient;
      peer = aClientSide ? mClientPeer : mRegistrarPeer;
      other = aClientSide ? mRegistrarSide : mClientSide;
      unreachable = mUnreachable && aClientSide;
      // A nickname with no certificate yet leaves mClientPeer in place: a sign-up's request goes
      // without one, and a packet sent after the certificate is stored carries it.
      if (aClientSide && !mClientNickname.IsEmpty()) {
        nsCOMPtr<ovICertificate> own = do_CreateInstance(OV_CERTIFICATE_CONTRACTID);
        nsCString name;
        if (own && NS_SUCCEEDED(own->InitFromNickname(mClientNickname)) && NS_SUCCEEDED(own->GetCommonName(name))) {
          peer = do_CreateInstance(OV_PEERIDENTIFICATION_CONTRACTID);
          peer->SetPeerId(name);
          peer->SetCertificate(own);
        }
      }
    }
    nsresult status = OV_ERROR_NETWORK_TARGETPEERINACCESSIBLE;
    if (!unreachable) {
      // Across as text, as on the wire: the receiver gets documents typed by
      // their grammars, and the refusal's message comes back.
      nsCString text, message;
      nsCOMPtr<ovIXmlPacket> received = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
      status = received ? packet->ToString(text) : NS_ERROR_OUT_OF_MEMORY;
      if (NS_SUCCEEDED(status)) status = received->ParseString(text);
      // An answer sent from inside the handler is queued behind this job, so the sender hears the
      // status of its own packet first.
      if (NS_SUCCEEDED(status)) status = target ? target->OnPacketReceived(other, received, peer) : NS_ERROR_NOT_AVAILABLE;
      if (received && NS_SUCCEEDED(received->GetAckMessage(message)) && !message.IsEmpty())
        packet->SetAckMessage(message);
    }
    if (listener) listener->OnPacketStatus(from, packet, status);
  });
  return NS_OK;
}

void RegistrarLink::Close(bool) {
  mWorker.Post([this] {
    std::vector<nsCOMPtr<ovISessionListener>> listeners;
    nsCOMPtr<ovISession> side;
    {
      std::lock_guard<std::mutex> lock(mLock);
      // A copy, because a listener may remove itself while being called, and that takes mLock.
      listeners = mListeners;
      side = mClientSide;
    }
    for (ovISessionListener* listener : listeners) listener->OnSessionClosed(side, NS_OK);
  });
}

void RegistrarLink::AddListener(ovISessionListener* aListener) {
  std::lock_guard<std::mutex> lock(mLock);
  for (auto& listener : mListeners)
    if (listener == aListener) return;
  mListeners.push_back(aListener);
}

void RegistrarLink::RemoveListener(ovISessionListener* aListener) {
  std::lock_guard<std::mutex> lock(mLock);
  for (auto it = mListeners.begin(); it != mListeners.end(); ++it) {
    if (*it == aListener) {
      mListeners.erase(it);
      return;
    }
  }
}

}  // namespace registrationtest
