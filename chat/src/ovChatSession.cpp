/*
 * Carries one chat between its window, the network protocol and the stored history. Typed text
 * goes through SendText and SendEvent to the protocol, whose reports to OnMessageStatus first show
 * the message and later store it. Incoming messages reach OnMessageReceived, which asks the chat
 * service for permission, stores them and opens a window when none is shown. Init has to come
 * first because it sets mService; the history may follow later, so SetUpHistory is tried again on
 * incoming messages and when a window shows.
 */
#include "chat/src/ovChatSession.h"

#include "chat/src/ovChatTypedText.h"

#include "nsComponentManagerUtils.h"
#include "nsIEventQueueService.h"
#include "nsIProxyObjectManager.h"
#include "nsProxyDecl.h"
#include "nsServiceManagerUtils.h"
#include "nsThreadUtils.h"
#include "ovChatErrors.h"
#include "ovIChatMessage.h"
#include "ovIPeerAdapter.h"
#include "ovIResource.h"
#include "ovITimer.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"
#include "prthread.h"

#define OV_LOG_MODULE "chat"

// Every call to the window is posted to the thread that opened it.
NS_PROXY_INTERFACE(ovIChatWindow)
  NS_PROXY_METHOD(Close, (), ())
  NS_PROXY_METHOD(Open, (const nsACString& aPartyCommonName, const nsACString& aPartyName,
                         ovIChatWindowListener* aListener),
                  (aPartyCommonName, aPartyName, aListener))
  NS_PROXY_METHOD(AddLink, (const nsACString& aText, PRUint16 aLinkId, PRBool aAtEnd), (aText, aLinkId, aAtEnd))
  NS_PROXY_METHOD(AddChatLine,
                  (const nsACString& aSender, const nsACString& aTime, const nsACString& aBody, PRBool aAtEnd),
                  (aSender, aTime, aBody, aAtEnd))
  NS_PROXY_METHOD(AddNotice, (const nsACString& aKind, const nsACString& aTime, const nsACString& aText, PRBool aAtEnd),
                  (aKind, aTime, aText, aAtEnd))
  NS_PROXY_METHOD(RemoveLink, (PRUint16 aLinkId), (aLinkId))
  NS_PROXY_METHOD(HideHistory, (PRUint16 aLinkId), (aLinkId))
  NS_PROXY_METHOD(SetLinkEnabled, (PRUint16 aLinkId, PRBool aEnabled), (aLinkId, aEnabled))
  NS_PROXY_METHOD(Refresh, (PRBool aAtEnd), (aAtEnd))
  NS_PROXY_METHOD(Clear, (), ())
  NS_PROXY_METHOD(ClearInput, (), ())
  NS_PROXY_METHOD(EnableSendButton, (PRBool aEnable), (aEnable))
  NS_PROXY_METHOD(EnableTopicChange, (PRBool aEnable), (aEnable))
  NS_PROXY_METHOD(NotifyIncoming, (), ())
  NS_PROXY_METHOD(Unused15, (), ())
  NS_PROXY_METHOD(SetTopic, (const nsACString& aTopic), (aTopic))
  NS_PROXY_METHOD(SetTitle, (const nsACString& aTitle), (aTitle))
NS_PROXY_INTERFACE_LISTED_END
NS_PROXY_CLASS_EXPORT(ovIChatWindow);

namespace {

// OnMessageStatus compares against this type to decide whether the input is cleared.
const char kChat[] = "Chat";
const char kTopic[] = "Topic";
const PRUint32 kOfflineSendPauseMs = 2000;

}  // namespace

// Weak reference support lets the chat service's table point to a session without keeping it
// alive, so whoever uses a session has to hold a reference.
NS_IMPL_ISUPPORTS(ovChatSession, ovIChatSession, ovIChatProtocolListener, ovIChatWindowListener, ovITimerCallback,
                  nsISupportsWeakReference)

ovChatSession::ovChatSession() = default;

ovChatSession::~ovChatSession() = default;

PRUint32 ovChatSession::PendingCount() {
  ovMutexLock lock(mLock);
  return mDisplay.PendingCount();
}

bool ovChatSession::PartyOnline() {
  ovMutexLock lock(mLock);
  return mDisplay.IsPartyOnline();
}

void ovChatSession::SetBundle(nsIStringBundle* aBundle) {
  ovMutexLock lock(mLock);
  mDisplay.SetBundle(aBundle);
}

bool ovChatSession::HasProtocol() {
  ovMutexLock lock(mLock);
  return mProtocol != nullptr;
}

// --- ovIChatSession ---

NS_IMETHODIMP ovChatSession::Init(ovIResource* aMyPeer, const nsACString& aPartyCommonName) {
  // The own Peer and the service are read before mLock is taken, so a failure up to there leaves
  // the session untouched.
  NS_ENSURE_TRUE_LOGGED(aMyPeer, "myPeerResource", NS_ERROR_NULL_POINTER);
  nsCString ownId, ownName;
  nsresult rv = aMyPeer->GetId(ownId);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aMyPeer->GetProperty(nsCString("Name"), ownName);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIChatService> service = do_GetService(OV_CHATSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  // A set mService marks the session as initialised; a second Init is refused before it can
  // overwrite the names.
  NS_ENSURE_TRUE_LOGGED(!mService, "!(mService)", NS_ERROR_ALREADY_INITIALIZED);
  mOwnPeerId = ownId;
  mOwnName = ownName;
  mService = service;
  mPartyCommonName = aPartyCommonName;
  mHistoryReady = false;
  rv = SetUpHistory();
  NS_ENSURE_SUCCESS(rv, rv);
  mProtocol = nullptr;
  // The party counts as online until told otherwise, so a first OnOnlineStatus(PR_TRUE) is no
  // change and adds no notice.
  mDisplay.SetPartyOnline(true);
  // Needed although SetUpHistory does the same: for a peer that is no contact it returns before
  // handing over the names, and mPartyName is then still empty.
  mDisplay.SetNames(mPartyCommonName, mPartyName, mOwnName);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Created new session with %s", mPartyCommonName.get());
  return NS_OK;
}

// The party's Peer resource gives the history; a peer that is no contact
// has none (yet).
nsresult ovChatSession::SetUpHistory() {
  if (mHistoryReady) return NS_OK;
  nsresult rv;
  nsCOMPtr<ovIPeerAdapter> adapter = do_GetService(OV_PEERADAPTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> party;
  rv = adapter->GetPeerByCommonName(mPartyCommonName, getter_AddRefs(party));
  // Success, but mHistoryReady stays false, so the next call looks again and finds a peer that has
  // become a contact since. Callers that need the history must still test mHistory.
  if (rv == NS_ERROR_NOT_AVAILABLE) return NS_OK;
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(party, "party", NS_ERROR_UNEXPECTED);
  rv = party->GetId(mPartyPeerId);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = party->GetProperty(nsCString("Name"), mPartyName);
  NS_ENSURE_SUCCESS(rv, rv);
  // An earlier call may have made the history and failed further down; it is kept then, so the
  // display and the session go on sharing one object.
  if (!mHistory) {
    nsCOMPtr<ovIChatHistory> history = do_CreateInstance(OV_CHATHISTORY_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = history->Init(mOwnPeerId, mPartyPeerId);
    NS_ENSURE_SUCCESS(rv, rv);
    mHistory = history;
    mDisplay.SetHistory(history);
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Created new history wrapper %p", history.get());
  }
  // A protocol made while the party was unknown got an empty peer id from EnsureProtocol and
  // learns the real one here.
  if (mProtocol) {
    rv = mProtocol->SetPartyPeerId(mPartyPeerId);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  mDisplay.SetNames(mPartyCommonName, mPartyName, mOwnName);
  // Set last, so a failure in a step above leaves it false and the set-up is tried again.
  mHistoryReady = true;
  return NS_OK;
}

nsresult ovChatSession::EnsureProtocol() {
  nsresult rv;
  // Stored in mProtocol only after its Init succeeded, so a half-made protocol is not kept.
  // mPartyPeerId may still be empty here.
  if (!mProtocol) {
    nsCOMPtr<ovIChatProtocol> protocol = do_CreateInstance(OV_CHATPROTOCOL_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = protocol->Init(mOwnPeerId, mPartyPeerId);
    NS_ENSURE_SUCCESS(rv, rv);
    mProtocol = protocol;
  }
  rv = mProtocol->SetListener(this);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovChatSession::OpenWindow() {
  nsresult rv;
  nsCOMPtr<ovIChatWindow> window;
  nsCString commonName, name;
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(mService, "mService", NS_ERROR_NOT_INITIALIZED);
    // Only logged: the window is still made, and its proxy is then bound to the calling thread's
    // event queue, which must be processed for the window to act.
    if (!NS_IsMainThread())
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH,
                   "Assertion failed: nsIThread::IsMainThread(), Called from %p but should be called only from main "
                   "thread",
                   static_cast<void*>(PR_GetCurrentThread()));
    if (!mDisplay.WindowProxy()) {
      nsCOMPtr<ovIChatWindow> real = do_CreateInstance(OV_CHATWINDOW_CONTRACTID, &rv);
      NS_ENSURE_SUCCESS(rv, rv);
      nsCOMPtr<ovIChatWindow> proxy;
      // PROXY_ALWAYS posts even when the caller is on the window's own thread, and PROXY_ASYNC
      // does not wait. Window calls therefore return before the window acts, which lets the
      // display make them with mLock held.
      rv = NS_GetProxyForObject(NS_CURRENT_EVENTQ, NS_GET_IID(ovIChatWindow), real, PROXY_ASYNC | PROXY_ALWAYS,
                                getter_AddRefs(proxy));
      NS_ENSURE_SUCCESS(rv, rv);
      mDisplay.SetWindowProxy(proxy);
    }
    window = mDisplay.WindowProxy();
    commonName = mPartyCommonName;
    name = mPartyName;
  }
  return window->Open(commonName, name, this);
}

NS_IMETHODIMP ovChatSession::CloseWindow() {
  nsCOMPtr<ovIChatWindow> window;
  {
    ovMutexLock lock(mLock);
    window = mDisplay.WindowProxy();
  }
  // Having no window is success. The protocol is left alone here; WindowClosed closes it once
  // SetWindow is called with null.
  if (window) return window->Close();
  return NS_OK;
}

NS_IMETHODIMP ovChatSession::AcceptChannel(ovIPacketInputChannel* aChannel) {
  bool online = true;
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(mService, "mService", NS_ERROR_NOT_INITIALIZED);
    // Accepting needs no history, so a peer that is no contact yet can connect; OnMessageReceived
    // decides later about its messages.
    nsresult rv = EnsureProtocol();
    NS_ENSURE_SUCCESS(rv, rv);
    rv = mProtocol->Accept(aChannel);
    // A protocol that failed to accept is not reused: the next accept or send makes a new one.
    if (NS_FAILED(rv)) {
      mProtocol = nullptr;
      NS_ENSURE_SUCCESS(rv, rv);
    }
    online = mDisplay.IsPartyOnline();
  }
  nsresult rv = OnOnlineStatus(online ? PR_TRUE : PR_FALSE);
  // Only logged, since the channel is accepted already and an error would tell the caller
  // otherwise.
  if (NS_FAILED(rv))
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "OnOnlineStatus(..) failed with 0x%08x", unsigned(rv));
  return NS_OK;
}

NS_IMETHODIMP ovChatSession::GetPartyCommonName(nsACString& aResult) {
  ovMutexLock lock(mLock);
  // Asks for the history, not just for Init: with a peer that is no contact yet this returns
  // NS_ERROR_NOT_INITIALIZED.
  NS_ENSURE_TRUE_LOGGED(mHistory, "mHistory", NS_ERROR_NOT_INITIALIZED);
  aResult = mPartyCommonName;
  return NS_OK;
}

NS_IMETHODIMP ovChatSession::GetHistory(ovIChatHistory** aResult) {
  NS_ENSURE_TRUE_LOGGED(aResult, "aHistory", NS_ERROR_NULL_POINTER);
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE_LOGGED(mHistory, "mHistory", NS_ERROR_NOT_INITIALIZED);
  // CopyTo adds a reference, which the caller has to release.
  return mHistory.CopyTo(aResult);
}

// --- typed text, topics and sending ---

NS_IMETHODIMP ovChatSession::SendText(const nsACString& aText) {
  nsCString name;
  {
    ovMutexLock lock(mLock);
    // The lock covers just this test and the copy of the name, because SendEvent takes mLock
    // itself.
    NS_ENSURE_TRUE_LOGGED(mHistory, "mHistory", NS_ERROR_NOT_INITIALIZED);
    name = mPartyName;
  }
  nsCString html;
  bool send = false;
  nsresult rv = ovChatTypedText::ToHtml(aText, html, &send);
  NS_ENSURE_SUCCESS(rv, rv);
  // Blank input, such as three spaces, ends here as success: no protocol is made and nothing is
  // shown.
  if (!send) return NS_OK;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Typed message in %s", name.get());
  rv = SendEvent(kChat, html);
  // The party being offline shows through the sending pause instead.
  if (rv == OV_ERROR_NETWORK_TARGETPEEROFFLINE) return NS_OK;
  return rv;
}

NS_IMETHODIMP ovChatSession::SetTopic(const nsACString& aTopic) {
  nsCString name;
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(mHistory, "mHistory", NS_ERROR_NOT_INITIALIZED);
    name = mPartyName;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "In %s, changing topic", name.get());
  nsresult rv = SendEvent(kTopic, aTopic);
  // Success and other errors go back unchanged. An offline party becomes a notice in the window,
  // and success for the caller if the display takes it.
  if (rv != OV_ERROR_NETWORK_TARGETPEEROFFLINE) return rv;
  ovMutexLock lock(mLock);
  rv = mDisplay.AddNotice("PEER_WENT_OFFLINE");
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mDisplay.Refresh(true);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mDisplay.EnableSending(false);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ovChatSession::SendEvent(const char* aType, const nsACString& aBody) {
  nsCOMPtr<ovIChatProtocol> protocol;
  nsCString own, party;
  nsresult rv;
  {
    ovMutexLock lock(mLock);
    rv = EnsureProtocol();
    NS_ENSURE_SUCCESS(rv, rv);
    rv = mProtocol->Connect(mPartyCommonName);
    NS_ENSURE_SUCCESS(rv, rv);
    // The local reference keeps the protocol alive during Send, even if OnProtocolClosed clears
    // mProtocol meanwhile.
    protocol = mProtocol;
    own = mOwnPeerId;
    party = mPartyPeerId;
  }
  nsCOMPtr<ovIChatMessage> message = do_CreateInstance(OV_CHATMESSAGE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = message->Create(nsCString(aType), own, party);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = message->SetBody(aBody);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = message->SetListener(this);
  NS_ENSURE_SUCCESS(rv, rv);
  // Reports OV_CHAT_STATUS_SENDING back here, which shows the message.
  rv = protocol->Send(message);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock lock(mLock);
    // Reached only after Send succeeded. With the party offline, sending is switched off for
    // kOfflineSendPauseMs, that is 2000 ms or two seconds, until OnTimer switches it on again.
    if (mDisplay.IsPartyOnline()) return NS_OK;
    rv = mDisplay.EnableSending(false);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCOMPtr<ovITimer> timer = do_GetService(OV_TIMER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The timer is given the sending thread's event queue, so that thread has to keep handling
  // events for the pause to end.
  rv = timer->ScheduleOnTimer(kOfflineSendPauseMs, NS_CURRENT_EVENTQ, this, nullptr);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovChatSession::OnTimer(const char*, nsISupports*) {
  ovMutexLock lock(mLock);
  // Does not look at the party's state: the pause slows down messages to an offline party but does
  // not stop them.
  nsresult rv = mDisplay.EnableSending(true);
  if (NS_FAILED(rv))
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Enabling sending failed with 0x%08x", unsigned(rv));
  return NS_OK;
}

// --- what the protocol reports ---

NS_IMETHODIMP ovChatSession::OnMessageStatus(ovIChatMessage* aMessage, nsresult aStatus) {
  NS_ENSURE_TRUE_LOGGED(aMessage, "message", NS_ERROR_NULL_POINTER);
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE_LOGGED(mHistory, "mHistory", NS_ERROR_NOT_INITIALIZED);
  nsresult rv;
  // While the party is online, a report of any kind, failures included, ends a sending pause;
  // otherwise that is left to OnTimer.
  if (mDisplay.IsPartyOnline()) {
    rv = mDisplay.EnableSending(true);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // A failed message is not added to the history. It gets a warning in the window, or nothing when
  // its status has no warning key.
  if (NS_FAILED(aStatus)) {
    const char* key = ovChatDisplay::WarningKeyFor(aStatus);
    if (!mDisplay.WindowProxy()) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "No window, ignoring failure notification of message %p ack",
                  aMessage);
      return NS_OK;
    }
    if (!key) return NS_OK;
    rv = mDisplay.AddWarning(key);
    NS_ENSURE_SUCCESS(rv, rv);
    return mDisplay.Refresh(true);
  }
  if (aStatus == OV_CHAT_STATUS_SENDING) {
    if (!mDisplay.WindowProxy()) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "No window, ignoring message %p", aMessage);
      return NS_OK;
    }
    nsCString type;
    rv = aMessage->GetEventType(type);
    NS_ENSURE_SUCCESS(rv, rv);
    // A topic change did not come from the input, so half-typed text must survive it.
    if (type.EqualsLiteral(kChat)) {
      rv = mDisplay.ClearInput();
      NS_ENSURE_SUCCESS(rv, rv);
    }
    rv = mDisplay.ShowMessage(aMessage);
    NS_ENSURE_SUCCESS(rv, rv);
    return mDisplay.Refresh(true);
  }
  // The party took it: only now is it part of the conversation.
  rv = mHistory->AddMessage(aMessage);
  NS_ENSURE_SUCCESS(rv, rv);
  // Counted only after the history took the message, so the count does not run ahead of it.
  mDisplay.AddPending();
  return NS_OK;
}

NS_IMETHODIMP ovChatSession::OnProtocolClosed(ovIChatProtocol* aProtocol, nsresult) {
  // Takes over the reference so that it is released after the unlock; if it is the last one, the
  // protocol is destroyed without mLock held.
  nsCOMPtr<ovIChatProtocol> dropped;
  ovMutexLock lock(mLock);
  // Also without a history (a peer that is no contact): the protocol
  // holds this session as its listener, so keeping it would keep both.
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Protocol released");
  // A protocol dropped before (a failed Accept) leaves the current one.
  if (!aProtocol || mProtocol == aProtocol) dropped = mProtocol.forget();
  lock.Unlock();
  return NS_OK;
}

NS_IMETHODIMP ovChatSession::OnOnlineStatus(PRBool aOnline) {
  // Keeps the session alive past the lock: locals are destroyed in reverse order, so mLock is
  // unlocked before this reference can be the last to go.
  nsCOMPtr<ovIChatSession> self = this;
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE_LOGGED(mService, "mService", NS_ERROR_NOT_INITIALIZED);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "%s", aOnline ? "Online" : "Offline");
  const bool online = aOnline != PR_FALSE;
  // Repeated reports stop here, so one change gives at most one notice.
  if (online == mDisplay.IsPartyOnline()) return NS_OK;
  mDisplay.SetPartyOnline(online);
  // The new state is kept even when no window can show it; SendEvent and OnMessageStatus depend on
  // it.
  if (!mDisplay.WindowProxy() || !mDisplay.IsWindowShown()) return NS_OK;
  nsresult rv = mDisplay.UpdateTitle();
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mDisplay.AddNotice(online ? "PEER_IS_ONLINE" : "PEER_WENT_OFFLINE");
  NS_ENSURE_SUCCESS(rv, rv);
  return mDisplay.Refresh(true);
}

NS_IMETHODIMP ovChatSession::OnMessageReceived(ovIChatMessage* aMessage) {
  NS_ENSURE_TRUE_LOGGED(aMessage, "message", NS_ERROR_NULL_POINTER);
  nsCOMPtr<ovIChatService> service;
  nsCString partyCommonName;
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(mService, "mService", NS_ERROR_NOT_INITIALIZED);
    service = mService;
    partyCommonName = mPartyCommonName;
  }
  // Asked for every message, window open or not: a contact whose relation
  // is not established does not chat.
  PRBool allowed = PR_FALSE;
  nsresult rv = service->IsChatAllowed(partyCommonName, &allowed);
  NS_ENSURE_SUCCESS(rv, rv);
  // A refused message is dropped with success: it is neither shown nor stored.
  if (!allowed) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Ignoring message %p", aMessage);
    return NS_OK;
  }
  bool shown = false;
  {
    ovMutexLock lock(mLock);
    // The party may have become a contact since Init, and its history is then made here. If it has
    // not, the check below returns an error and the message is not stored.
    rv = SetUpHistory();
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE_LOGGED(mHistory, "mHistory", NS_ERROR_NOT_INITIALIZED);
    // Decided once and reused after the unlock, so a message shown here does not also open a
    // window.
    shown = mDisplay.WindowProxy() && mDisplay.IsWindowShown();
    if (shown) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Received message %p", aMessage);
      rv = mDisplay.ShowMessage(aMessage);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = mDisplay.Refresh(true);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = mDisplay.NotifyIncoming();
      NS_ENSURE_SUCCESS(rv, rv);
    } else {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Received message %p, added as pending", aMessage);
    }
    rv = mHistory->AddMessage(aMessage);
    NS_ENSURE_SUCCESS(rv, rv);
    // Counted whether the message was shown or not.
    mDisplay.AddPending();
  }
  if (!shown) {
    // Stored already: a window that cannot open does not refuse the message.
    nsresult opened = OpenWindow();
    if (NS_FAILED(opened))
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Opening the window failed with 0x%08x", unsigned(opened));
  }
  return NS_OK;
}

// --- what the window reports ---

NS_IMETHODIMP ovChatSession::OnLinkClick(PRUint16 aLinkId) {
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE_LOGGED(mHistory, "mHistory", NS_ERROR_NOT_INITIALIZED);
  return mDisplay.LinkClicked(aLinkId);
}

NS_IMETHODIMP ovChatSession::OnResource(ovIResource* aResource) {
  // The resource is only checked for null and otherwise not used.
  NS_ENSURE_TRUE_LOGGED(aResource, "resource", NS_ERROR_NULL_POINTER);
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE_LOGGED(mService, "mService", NS_ERROR_NOT_INITIALIZED);
  return NS_OK;
}

NS_IMETHODIMP ovChatSession::SetWindow(ovIChatWindow* aWindow) {
  {
    ovMutexLock lock(mLock);
    // Applies to showing and closing alike. The lock ends with this block because WindowShown and
    // WindowClosed take it themselves.
    NS_ENSURE_TRUE_LOGGED(mHistory, "mHistory", NS_ERROR_NOT_INITIALIZED);
  }
  return aWindow ? WindowShown(aWindow) : WindowClosed();
}

nsresult ovChatSession::WindowShown(ovIChatWindow*) {
  nsCOMPtr<ovIChatSession> self = this;
  ovMutexLock lock(mLock);
  // SetWindow has found a history already, so this matters when an earlier set-up stopped after
  // making it, for example because SetPartyPeerId failed.
  nsresult rv = SetUpHistory();
  NS_ENSURE_SUCCESS(rv, rv);
  return mDisplay.WindowShown();
}

nsresult ovChatSession::WindowClosed() {
  nsCOMPtr<ovIChatSession> self = this;
  ovMutexLock lock(mLock);
  mDisplay.WindowClosed();
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Closing outgoing part of the protocol");
  nsresult rv = NS_OK;
  // The protocol is closed but stays in mProtocol until OnProtocolClosed drops it. Without one,
  // closing the window simply succeeds.
  if (mProtocol) rv = mProtocol->Close();
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}
