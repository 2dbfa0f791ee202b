#include "bittorrent/src/ovBTPeerConnectionHandler.h"

#include <prmem.h>

#include <cstring>
#include <new>

#include "bittorrent/src/ovBTBinaryData.h"
#include "bittorrent/src/ovBTPeerConnection.h"
#include "bittorrent/src/ovBTPeerWireHost.h"
#include "nsComponentManagerUtils.h"
#include "nsError.h"
#include "nsServiceManagerUtils.h"
#include "ovBTErrors.h"
#include "ovIBencodedDictionary.h"
#include "ovIBencodedDictionaryMutable.h"
#include "ovLog.h"
#include "plevent.h"

#define OV_LOG_MODULE "bittorrent"

namespace {

// The protocol's fixed opening: one length byte, 19, and the 19 characters it counts, 20 bytes in
// all.
const PRUint8 kPrefix[20] = {19, 'B', 'i', 't', 'T', 'o', 'r', 'r', 'e', 'n',
                             't', ' ', 'p', 'r', 'o', 't', 'o', 'c', 'o', 'l'};
// The eight reserved bytes of the handshake; zeros announce no protocol extension.
const PRUint8 kZeros[8] = {};

// A plain pointer shared by all handlers and not owned here, so whoever sets it keeps the timer
// alive while handlers may start a time-out.
ovITimer* sTestTimer = nullptr;

// Set by the event's destructor: tells a failed post whether the timer
// destroyed the event already.
thread_local void* sDestroyedWhilePosting = nullptr;

// Copies a value's 20 bytes out; anything else is NS_ERROR_UNEXPECTED.
nsresult Raw20(ovIBTBinaryData* aValue, PRUint8* aOut) {
  // aOut must have room for 20 bytes and is written only when the length fits.
  NS_ENSURE_TRUE(aValue, NS_ERROR_UNEXPECTED);
  PRUint8* raw = nullptr;
  PRUint32 length = 0;
  nsresult rv = aValue->GetRawData(&raw, &length);
  NS_ENSURE_SUCCESS(rv, rv);
  bool ok = length == 20;
  if (ok) memcpy(aOut, raw, 20);
  // The raw copy is ours to free, so it is released before the length check can return.
  PR_Free(raw);
  NS_ENSURE_TRUE(ok, NS_ERROR_UNEXPECTED);
  return NS_OK;
}

}  // namespace

struct ovBTPeerConnectionHandler::TimeoutEvent {
  // Must stay the first member: HandleTimeout and DestroyTimeout get a PLEvent pointer and cast it
  // straight to TimeoutEvent.
  PLEvent mEvent;
  ovBTPeerConnectionHandler* mHandler;
};

NS_IMPL_ISUPPORTS(ovBTPeerConnectionHandler, nsIInputStreamCallback, nsIOutputStreamCallback)

ovBTPeerConnectionHandler::~ovBTPeerConnectionHandler() = default;

void ovBTPeerConnectionHandler::SetTimerForTesting(ovITimer* aTimer) { sTestTimer = aTimer; }

nsresult ovBTPeerConnectionHandler::InitIncoming(const nsACString& aPeerName, nsISupports* aTransport,
                                                 nsIAsyncInputStream* aInput, nsIAsyncOutputStream* aOutput,
                                                 nsIEventQueue* aTarget, ovBTHandshakeClient* aClient) {
  NS_ENSURE_TRUE(aTransport && aInput && aOutput, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(aTarget, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(aClient, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(mState == 0, "(mState == eNone)", OV_ERROR_BT_BAD_DATA);
  NS_ENSURE_TRUE_LOGGED(mRole == eNoRole, "(mRole == eNoRole)", OV_ERROR_BT_BAD_DATA);
  // Set before the steps that can fail, so a handler whose Init got this far and failed cannot be
  // initialised again.
  mRole = eAccepting;
  mTransport = aTransport;
  mInput = aInput;
  mOutput = aOutput;
  mTarget = aTarget;
  mClient = aClient;
  mPeerName = aPeerName;
  mDataBuf.resize(60);
  nsresult rv = StartTimeout();
  NS_ENSURE_SUCCESS(rv, rv);
  rv = AcceptingStep();
  // A failure here goes back to the caller as the return value and not through Fail, so only the
  // timer has to be stopped.
  if (NS_FAILED(rv)) {
    CancelTimeout();
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

nsresult ovBTPeerConnectionHandler::InitOutgoing(const nsACString& aAddress, const nsACString& aExpectedPeerID,
                                                 bool aAnonymous, nsIEventQueue* aTarget,
                                                 ovBTHandshakeTorrent* aTorrent) {
  NS_ENSURE_TRUE(aTarget, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(aTorrent, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(mState == 0, "(mState == eNone)", OV_ERROR_BT_BAD_DATA);
  NS_ENSURE_TRUE_LOGGED(mRole == eNoRole, "(mRole == eNoRole)", OV_ERROR_BT_BAD_DATA);
  mRole = eConnecting;
  mTarget = aTarget;
  mTorrent = aTorrent;
  mPeerName = aAddress;
  mExpectedPeerID = aExpectedPeerID;
  mAnonymous = aAnonymous;
  // Fetched before the connection is opened, because ConnectingStep puts the hash into its first
  // message and later compares the peer's answer with it.
  nsresult rv = mTorrent->GetInfoHash(getter_AddRefs(mInfoHash));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mTorrent->OpenConnection(aAddress, getter_AddRefs(mTransport), getter_AddRefs(mInput),
                                getter_AddRefs(mOutput));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(mInput && mOutput, NS_ERROR_UNEXPECTED);
  mDataBuf.resize(60);
  rv = ConnectingStep();
  // The torrent gets no ConnectionFailed for a failure at this point; the caller learns of it from
  // the return value alone.
  if (NS_FAILED(rv)) {
    CancelTimeout();
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

nsresult ovBTPeerConnectionHandler::Read(PRUint32 aCount) {
  // The buffer only grows, and growing wipes it, so a step must have used or copied the earlier
  // bytes before it calls Read. The starting 60 bytes hold the acceptor's reads of 20 and 8; the
  // connector's 68 make it grow.
  if (mDataBuf.size() < aCount) mDataBuf.assign(aCount, 0);
  mOffset = 0;
  mLeft = aCount;
  NS_ENSURE_TRUE(mInput, NS_ERROR_NOT_INITIALIZED);
  return mInput->AsyncWait(this, 0, 0, mTarget);
}

nsresult ovBTPeerConnectionHandler::Write(const PRUint8* aBytes, PRUint32 aCount) {
  if (mDataBuf.size() < aCount) mDataBuf.assign(aCount, 0);
  // aBytes must not point into mDataBuf: growing the buffer would free the source, and memcpy does
  // not allow the two to overlap. Callers pass constants, locals or a separate vector.
  memcpy(mDataBuf.data(), aBytes, aCount);
  mOffset = 0;
  mLeft = aCount;
  NS_ENSURE_TRUE(mOutput, NS_ERROR_NOT_INITIALIZED);
  return mOutput->AsyncWait(this, 0, 0, mTarget);
}

NS_IMETHODIMP ovBTPeerConnectionHandler::OnInputStreamReady(nsIAsyncInputStream*) {
  // Fail and HandOver drop the streams, which may hold the last reference to this object, so it is
  // kept alive until the method returns.
  nsRefPtr<ovBTPeerConnectionHandler> grip(this);
  // mFailed also means finished, so a callback that arrives after HandOver or Fail does nothing.
  if (mFailed || !mInput) return NS_OK;
  PRUint32 read = 0;
  nsresult rv = mInput->Read(reinterpret_cast<char*>(mDataBuf.data()) + mOffset, mLeft, &read);
  if (rv == NS_BASE_STREAM_WOULD_BLOCK) {
    rv = mInput->AsyncWait(this, 0, 0, mTarget);
    if (NS_FAILED(rv)) Fail(rv);
    return NS_OK;
  }
  if (NS_FAILED(rv)) {
    Fail(rv);
    return NS_OK;
  }
  // The steps ask for at least 8 bytes, so mLeft is above 0 here and a successful read of nothing
  // means that the peer has closed its side.
  if (read == 0) {
    Fail(NS_ERROR_NET_INTERRUPT);
    return NS_OK;
  }
  mOffset += read;
  mLeft -= read;
  // A short read waits for the rest: after 12 of 20 bytes mOffset is 12 and mLeft is 8, and the
  // step runs once the last 8 are in.
  rv = mLeft == 0 ? RunStep() : mInput->AsyncWait(this, 0, 0, mTarget);
  if (NS_FAILED(rv)) Fail(rv);
  return NS_OK;
}

NS_IMETHODIMP ovBTPeerConnectionHandler::OnOutputStreamReady(nsIAsyncOutputStream*) {
  nsRefPtr<ovBTPeerConnectionHandler> grip(this);
  if (mFailed || !mOutput) return NS_OK;
  PRUint32 written = 0;
  nsresult rv = mOutput->Write(reinterpret_cast<const char*>(mDataBuf.data()) + mOffset, mLeft, &written);
  if (rv == NS_BASE_STREAM_WOULD_BLOCK) {
    rv = mOutput->AsyncWait(this, 0, 0, mTarget);
    if (NS_FAILED(rv)) Fail(rv);
    return NS_OK;
  }
  if (NS_FAILED(rv)) {
    Fail(rv);
    return NS_OK;
  }
  // The first write that succeeds shows that the socket is connected, so the connector's clock
  // starts here. Later writes find mTimerContext set, and a cancelled timer is not started again.
  // This has to come before RunStep, which may finish the handshake.
  if (mRole == eConnecting && !mTimerContext && !mTimerCanceled) {
    rv = StartTimeout();
    if (NS_FAILED(rv)) {
      Fail(rv);
      return NS_OK;
    }
  }
  mOffset += written;
  mLeft -= written;
  rv = mLeft == 0 ? RunStep() : mOutput->AsyncWait(this, 0, 0, mTarget);
  if (NS_FAILED(rv)) Fail(rv);
  return NS_OK;
}

// Called when a transfer is complete; a failure it returns makes the stream callback call Fail.
nsresult ovBTPeerConnectionHandler::RunStep() {
  if (mRole == eAccepting) return AcceptingStep();
  if (mRole == eConnecting) return ConnectingStep();
  NS_ENSURE_TRUE(false, OV_ERROR_BT_BAD_DATA);
  return OV_ERROR_BT_BAD_DATA;
}

nsresult ovBTPeerConnectionHandler::AcceptingStep() {
  nsresult rv;
  switch (mState) {
    case 0:
      mState = 1;
      return Read(20);
    case 1:
      if (memcmp(mDataBuf.data(), kPrefix, 20) != 0) {
        OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Internal error or somebody has changed acceptor. Inspect this!!!");
        return OV_ERROR_BT_BAD_DATA;
      }
      mState = 2;
      return Write(kPrefix, 20);
    case 2:
      mState = 3;
      return Read(8);
    case 3:
      mState = 4;
      return Write(kZeros, 8);
    case 4:
      mState = 5;
      return Read(20);
    case 5: {
      rv = ovBTBinaryData::Create(mDataBuf.data(), 20, getter_AddRefs(mInfoHash));
      NS_ENSURE_SUCCESS(rv, rv);
      nsCString hex;
      mInfoHash->GetHexString(hex);
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Incomming bittorrent connection for infohash %s", hex.get());
      rv = mClient->GetTorrent(mInfoHash, !mPeerName.IsEmpty(), getter_AddRefs(mTorrent));
      if (rv == NS_ERROR_NOT_AVAILABLE) {
        mTorrent = nullptr;
        if (mPeerName.IsEmpty()) {
          OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Unknown infohash %s or torrent isn't seeded right now",
                         hex.get());
          return NS_ERROR_NOT_AVAILABLE;
        }
        OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Unknown infohash %s", hex.get());
      } else if (NS_FAILED(rv)) {
        return rv;
      }
      if (mTorrent) {
        PRBool productTracked = PR_FALSE;
        rv = mTorrent->GetProductTracked(&productTracked);
        NS_ENSURE_SUCCESS(rv, rv);
        if (productTracked && mPeerName.IsEmpty()) return OV_ERROR_BT_ANONYMOUS_REFUSED;
      }
      PRUint8 hash[20];
      memcpy(hash, mDataBuf.data(), 20);
      mState = 6;
      return Write(hash, 20);
    }
    case 6: {
      // The torrent's own id: a product torrent's named connector checks
      // it against the id it was given, which is not the public one.
      nsCOMPtr<ovIBTBinaryData> own;
      rv = mTorrent ? mTorrent->GetPeerID(getter_AddRefs(own)) : mClient->GetPeerID(getter_AddRefs(own));
      NS_ENSURE_SUCCESS(rv, rv);
      PRUint8 id[20];
      rv = Raw20(own, id);
      NS_ENSURE_SUCCESS(rv, rv);
      mState = 8;
      return Write(id, 20);
    }
    case 8:
      if (mTorrent) {
        mState = 7;
      } else {
        mState = 9;
        mErrorToSend = OV_ERROR_BT_TORRENT_NOT_PRESENT;
      }
      return Read(20);
    case 7:
      return HandOver(true);
    case 9: {
      nsCOMPtr<ovIBencodedDictionaryMutable> dictionary = do_CreateInstance(OV_BENCODEDDICTIONARY_CONTRACTID, &rv);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = dictionary->SetString(nsCString("T"), nsCString("E"));
      NS_ENSURE_SUCCESS(rv, rv);
      rv = dictionary->SetUint32(nsCString("RV"), PRUint32(mErrorToSend));
      NS_ENSURE_SUCCESS(rv, rv);
      nsCOMPtr<ovIBencodedDictionary> readable = do_QueryInterface(dictionary, &rv);
      NS_ENSURE_SUCCESS(rv, rv);
      nsCOMPtr<nsIInputStream> serialized;
      rv = readable->Serialize(getter_AddRefs(serialized));
      NS_ENSURE_SUCCESS(rv, rv);
      PRUint32 length = 0;
      rv = serialized->Available(&length);
      NS_ENSURE_SUCCESS(rv, rv);
      std::vector<PRUint8> message(length + 5);
      message[0] = PRUint8((length + 1) >> 24);
      message[1] = PRUint8((length + 1) >> 16);
      message[2] = PRUint8((length + 1) >> 8);
      message[3] = PRUint8(length + 1);
      message[4] = 253;
      PRUint32 read = 0;
      rv = serialized->Read(reinterpret_cast<char*>(message.data() + 5), length, &read);
      NS_ENSURE_SUCCESS(rv, rv);
      NS_ENSURE_TRUE_LOGGED(read == length, "inputLen == numRead", NS_ERROR_UNEXPECTED);
      mState = 10;
      return Write(message.data(), PRUint32(message.size()));
    }
    case 10:
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "(TC %p) Error packet with code %08x sent to peer %s",
                  static_cast<void*>(mTorrent.get()), PRUint32(mErrorToSend), mPeerName.get());
      return NS_FAILED(mErrorToSend) ? mErrorToSend : NS_ERROR_NET_RESET;
    default:
      return NS_ERROR_UNEXPECTED;
  }
}

nsresult ovBTPeerConnectionHandler::ConnectingStep() {
  nsresult rv;
  switch (mState) {
    case 0: {
      // Layout: prefix at 0, reserved bytes at 20, info hash at 28, own peer id at 48, 68 in all.
      // It is sent as one write, while the acceptor answers piece by piece.
      PRUint8 hello[68];
      memcpy(hello, kPrefix, 20);
      memset(hello + 20, 0, 8);
      rv = Raw20(mInfoHash, hello + 28);
      if (NS_FAILED(rv)) return NS_ERROR_UNEXPECTED;
      nsCOMPtr<ovIBTBinaryData> own;
      rv = mTorrent->GetPeerID(getter_AddRefs(own));
      NS_ENSURE_SUCCESS(rv, rv);
      rv = Raw20(own, hello + 48);
      if (NS_FAILED(rv)) return NS_ERROR_UNEXPECTED;
      mState = 8;
      return Write(hello, 68);
    }
    case 8:
      mState = 7;
      return Read(68);
    case 7: {
      // The prefix and the info hash must match; the reserved bytes at 20 to 27 are skipped. The
      // peer id at 48 is checked in HandOver.
      if (memcmp(mDataBuf.data(), kPrefix, 20) != 0) return NS_ERROR_UNEXPECTED;
      PRBool same = PR_FALSE;
      rv = mInfoHash->EqualsRawData(mDataBuf.data() + 28, 20, &same);
      if (NS_FAILED(rv) || !same) return NS_ERROR_UNEXPECTED;
      return HandOver(false);
    }
    default:
      return NS_ERROR_UNEXPECTED;
  }
}

// The remote peer id is in the last 20 bytes read (the acceptor read 20,
// the connector 68).
nsresult ovBTPeerConnectionHandler::HandOver(bool aIncoming) {
  const PRUint8* id = mDataBuf.data() + (aIncoming ? 0 : 48);
  nsCOMPtr<ovIBTBinaryData> remote;
  nsresult rv = ovBTBinaryData::Create(id, 20, getter_AddRefs(remote));
  NS_ENSURE_SUCCESS(rv, rv);
  // A known peer must show the id it was listed under. An anonymous one has no expected id and is
  // given its identity further down.
  if (!aIncoming && !mAnonymous) {
    PRBool expected = PR_FALSE;
    rv = remote->EqualsHexString(mExpectedPeerID, &expected);
    if (NS_FAILED(rv) || !expected) return OV_ERROR_BT_PEER_ID_MISMATCH;
  }
  nsCOMPtr<ovIBTBinaryData> own;
  rv = mTorrent->GetPeerID(getter_AddRefs(own));
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool self = PR_FALSE;
  rv = own->Equals(remote, &self);
  NS_ENSURE_SUCCESS(rv, rv);
  // Our own id coming back means that we dialled ourselves, for example through our own address in
  // a peer list.
  if (self) return OV_ERROR_BT_SELF_CONNECTION;
  rv = remote->GetHexString(mPeerID);
  NS_ENSURE_SUCCESS(rv, rv);
  // Must come before AddHandledConnection: ovBTPeerManager accepts a handled connection only for a
  // peer in its known table, and identifying moves the peer there.
  if (!aIncoming && mAnonymous) {
    rv = mTorrent->IdentifyAnonymousPeer(mPeerName, mPeerID);
    NS_ENSURE_SUCCESS(rv, rv);
    mAnonymous = false;
  }
  nsCOMPtr<ovBTPeerWireHost> host;
  rv = mTorrent->GetWireHost(getter_AddRefs(host));
  NS_ENSURE_SUCCESS(rv, rv);
  nsRefPtr<ovBTPeerConnection> connection = new (std::nothrow) ovBTPeerConnection();
  NS_ENSURE_TRUE(connection, NS_ERROR_OUT_OF_MEMORY);
  rv = connection->Init(mPeerID, mPeerName, mTransport, mOutput, mInput, mTarget, host);
  NS_ENSURE_SUCCESS(rv, rv);
  if (aIncoming) {
    rv = mTorrent->AddIncomingConnection(mPeerID, mPeerName, connection);
    NS_ENSURE_SUCCESS(rv, rv);
  } else {
    rv = mTorrent->AddHandledConnection(mPeerID, connection);
    // Closing is an ordinary outcome, so it is returned without the warning that NS_ENSURE_SUCCESS
    // prints.
    if (rv == OV_ERROR_BT_CLOSING) return rv;
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // Reached only after the torrent has accepted the connection. An earlier return leaves the
  // streams set here, and Fail then closes them.
  CancelTimeout();
  // The streams are the connection's now.
  mState = 7;
  mInput = nullptr;
  mOutput = nullptr;
  mTransport = nullptr;
  mFailed = true;  // nothing more to do
  return NS_OK;
}

void ovBTPeerConnectionHandler::Fail(nsresult aReason) {
  if (mFailed) return;
  // Set before the streams are closed, so that a callback caused by the closing returns at once
  // and the failure is reported one time.
  mFailed = true;
  CancelTimeout();
  if (mRole == eConnecting && mTorrent) {
    // The key matches the table that ovBTPeerManager::ConnectionFailed searches: the address for
    // an anonymous peer, the peer id for a known one. An acceptor reports to nobody.
    mTorrent->ConnectionFailed(mAnonymous ? mPeerName : mExpectedPeerID, mAnonymous, aReason);
  }
  // Dropped: nothing more is read or written.
  if (mInput) mInput->CloseWithStatus(aReason);
  if (mOutput) mOutput->CloseWithStatus(aReason);
  mInput = nullptr;
  mOutput = nullptr;
  mTransport = nullptr;
}

nsresult ovBTPeerConnectionHandler::StartTimeout() {
  NS_ENSURE_TRUE_LOGGED(!mTimerContext, "!(mTimerContext)", NS_ERROR_ALREADY_INITIALIZED);
  NS_ENSURE_TRUE_LOGGED(!mTimerCanceled, "!(mTimerCanceled)", NS_ERROR_ALREADY_INITIALIZED);
  nsresult rv = NS_OK;
  nsCOMPtr<ovITimer> timer = sTestTimer;
  if (!timer) timer = do_GetService(OV_TIMER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(timer, NS_ERROR_NOT_AVAILABLE);
  auto* event = new (std::nothrow) TimeoutEvent();
  NS_ENSURE_TRUE(event, NS_ERROR_OUT_OF_MEMORY);
  event->mHandler = this;
  // The event holds a reference to the handler, which DestroyTimeout releases, so the handler
  // outlives a queued time-out.
  NS_ADDREF(this);
  PL_InitEvent(&event->mEvent, this, &HandleTimeout, &DestroyTimeout);
  sDestroyedWhilePosting = nullptr;
  rv = timer->PostEventDelayed(kTimeout, mTarget, &event->mEvent, getter_AddRefs(mTimerContext));
  if (NS_FAILED(rv)) {
    // When posting fails, the timer may or may not have destroyed the event. DestroyTimeout leaves
    // the event's address in sDestroyedWhilePosting, and the comparison avoids destroying it twice
    // or leaking it.
    if (sDestroyedWhilePosting != event) PL_DestroyEvent(&event->mEvent);
    sDestroyedWhilePosting = nullptr;
    mTimerContext = nullptr;
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

void ovBTPeerConnectionHandler::CancelTimeout() {
  if (mTimerContext) {
    // The member is emptied before Cancel runs, so a nested call would find no timer left to
    // cancel.
    nsCOMPtr<ovITimerHandle> handle = mTimerContext.forget();
    handle->Cancel();
  }
  // Set even if no timer was running: it keeps a later write from starting one and makes an
  // already queued time-out event do nothing.
  mTimerCanceled = true;
}

void* ovBTPeerConnectionHandler::HandleTimeout(PLEvent* aEvent) {
  reinterpret_cast<TimeoutEvent*>(aEvent)->mHandler->OnTimeout();
  return nullptr;
}

void ovBTPeerConnectionHandler::DestroyTimeout(PLEvent* aEvent) {
  auto* event = reinterpret_cast<TimeoutEvent*>(aEvent);
  sDestroyedWhilePosting = event;
  NS_RELEASE(event->mHandler);
  delete event;
}

void ovBTPeerConnectionHandler::OnTimeout() {
  // The event may already be in the queue when the handshake ends; this check drops it.
  if (mTimerCanceled) return;
  mTimerContext = nullptr;
  mTimerCanceled = true;
  if (mRole == eConnecting) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "(TC %p) Connecting to peer %s timed out (mState = %08x)",
                static_cast<void*>(mTorrent.get()), mPeerName.get(), PRUint32(mState));
  } else {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Accepting connecting from peer %s (%s) timed out (mState = %08x)",
                mPeerName.get(), mPeerID.get(), PRUint32(mState));
  }
  // The pending read or write fails next and ends the handshake.
  if (mInput) mInput->CloseWithStatus(NS_ERROR_NET_TIMEOUT);
  if (mOutput) mOutput->CloseWithStatus(NS_ERROR_NET_TIMEOUT);
}
