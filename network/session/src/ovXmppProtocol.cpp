/*
 * Carries XML packets both ways over one socket transport, as the connecting or the accepting side
 * of a stream. SAX callbacks build incoming packets element by element and hand each finished one
 * to the listener, while SendPacket serialises outgoing ones into a queue that OnOutputStreamReady
 * drains on the event target. Packets wait in the queue until OpenStream has seen the peer's
 * stream element and marked the stream negotiated. mLock guards the flags, queue, streams and
 * listener shared with senders, whereas the parse state is touched only by the SAX callbacks,
 * without the lock. CloseStream ends everything: it reports what was not sent, then calls OnClose.
 */
#include "network/session/src/ovXmppProtocol.h"

#include <algorithm>
#include <new>

#include "core/src/ovBase64Utils.h"
#include "core/src/ovMutablePropertyBag.h"
#include "core/src/ovThreadsafeVariant.h"
#include "network/core/src/ovPostedFunction.h"
#include "network/session/src/ovXmlPacket.h"
#include "security/src/ovNSSUtils.h"
#include "nsComponentManagerUtils.h"
#include "nsITransport.h"
#include "nsIVariant.h"
#include "ovIMutablePropertyBag.h"
#include "ovIPeerIdentification.h"
#include "ovIRandomGenerator.h"
#include "ovIThreadsafeVariant.h"
#include "ovIXmlChildList.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"
#include "ovXmlErrors.h"
#include "xml/base/src/ovXmlDocument.h"

#define OV_LOG_MODULE "xmpp_protocol"

namespace {

// The bare tag is what the connecting side sends. The accepting side builds its own opening tag in
// OpenStream, because that one carries the stream id.
const char kStreamOpen[] = "<stream>";
const char kStreamClose[] = "</stream>";

// Takes bytes up to the packet limit and refuses the rest, so an oversized
// packet never costs more than the limit.
class BoundedStringStream final : public nsIOutputStream {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIOUTPUTSTREAM
  std::string mBytes;
  // Stays set once the limit is reached, so SendPacket learns of it whatever code Serialize
  // returned.
  bool mFull = false;

 private:
  ~BoundedStringStream() = default;
};
NS_IMPL_ISUPPORTS(BoundedStringStream, nsIOutputStream)
NS_IMETHODIMP BoundedStringStream::Close() { return NS_OK; }
NS_IMETHODIMP BoundedStringStream::Flush() { return NS_OK; }
NS_IMETHODIMP BoundedStringStream::Write(const char* aBuf, PRUint32 aCount, PRUint32* aResult) {
  NS_ENSURE_TRUE(aResult, NS_ERROR_NULL_POINTER);
  // Cannot wrap below zero, because no write lets mBytes grow past the limit.
  size_t room = OV_XML_PACKET_MAX_BYTES - mBytes.size();
  size_t take = std::min<size_t>(room, aCount);
  mBytes.append(aBuf, take);
  *aResult = static_cast<PRUint32>(take);
  // Reaching the limit exactly already counts as full. With 10 bytes of room, a write of 25 takes
  // 10 and fails, while a write of 10 succeeds but still sets mFull, so SendPacket refuses both
  // packets. The path for packets of our own kind uses the same >= test.
  if (mBytes.size() >= OV_XML_PACKET_MAX_BYTES) {
    mFull = true;
    if (take < aCount) return OV_ERROR_PACKET_TOO_LARGE;
  }
  return NS_OK;
}
// Only Write is supported, so whatever serialises into this stream has to push its bytes itself.
NS_IMETHODIMP BoundedStringStream::WriteFrom(nsIInputStream*, PRUint32, PRUint32*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP BoundedStringStream::WriteSegments(nsReadSegmentFun, void*, PRUint32, PRUint32*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP BoundedStringStream::IsNonBlocking(PRBool* aResult) {
  NS_ENSURE_TRUE(aResult, NS_ERROR_NULL_POINTER);
  *aResult = PR_FALSE;
  return NS_OK;
}

// What the log may show of a packet: its element and size, as
// "{namespace}name (N bytes)" (OV_DESCRIBED); the text only at bone
// severity, short and escaped. A packet of our own kind is read in place.
#define OV_DESCRIBED "{%s}%s (%llu bytes)"
// The returned pointers belong to this object or to the packet it holds, so it must outlive the
// log call that uses them.
class Described {
 public:
  explicit Described(ovIXmlPacket* aPacket) {
    if (NS_SUCCEEDED(aPacket->QueryInterface(NS_GET_IID(ovXmlPacket), getter_AddRefs(mOwn))) && mOwn) return;
    aPacket->GetNamespace(mNamespace);
    aPacket->GetName(mName);
  }
  const char* Namespace() const { return mOwn ? mOwn->Namespace().get() : mNamespace.get(); }
  const char* Name() const { return mOwn ? mOwn->Name().get() : mName.get(); }

 private:
  nsRefPtr<ovXmlPacket> mOwn;
  nsCString mNamespace, mName;
};

// Gives an empty string for a peer not yet known, since a null must not reach %s. The pointer
// lasts only as long as the shared name.
const char* PeerText(const std::shared_ptr<const nsCString>& aPeer) { return aPeer ? aPeer->get() : ""; }

void LogPrefix(const char* aWhat, const std::string& aBytes) {
  if (!OV_LOG_ENABLED(OV_LOG_MODULE, OV_LOG_BONE)) return;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "%s: %s", aWhat,
              OV_DescribeBytes(reinterpret_cast<const unsigned char*>(aBytes.data()), aBytes.size()).c_str());
}

// A missing bag, a missing attribute and an empty attribute all come back as an empty string;
// callers cannot tell them apart.
nsCString AttributeOf(ovIMutablePropertyBag* aAttributes, const char* aName) {
  nsCString value;
  if (!aAttributes) return value;
  nsCOMPtr<nsIVariant> v;
  if (NS_SUCCEEDED(aAttributes->GetProperty(nsCString(aName), getter_AddRefs(v))) && v) v->GetAsAUTF8String(value);
  return value;
}

}  // namespace

NS_IMPL_ISUPPORTS(ovXmppProtocol, ovIXmlProtocol, nsIOutputStreamCallback, ovISAXContentHandler)

nsresult ovXmppProtocol::SetTransport(ovISocketTransport* aTransport) {
  // Shaping is switched on before the transport is stored, so a transport that refuses it never
  // becomes mTransport.
  NS_ENSURE_TRUE(aTransport, NS_ERROR_INVALID_ARG);
  // The stream's traffic goes through the upload shaping.
  nsresult rv = aTransport->SetShaped(PR_TRUE);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  mTransport = aTransport;
  return NS_OK;
}

nsresult ovXmppProtocol::InitConnecting(ovISocketTransport* aTransport, nsIEventTarget* aTarget) {
  NS_ENSURE_TRUE(aTarget, NS_ERROR_INVALID_ARG);
  // Written without the lock and later read without it too, so this must happen before the
  // protocol is shared with other threads.
  mEventTarget = aTarget;
  return SetTransport(aTransport);
}

nsresult ovXmppProtocol::StartAccepting(ovISessionAcceptor* aAcceptor, ovISocketTransport* aTransport,
                                        nsIEventTarget* aTarget) {
  // The accepting side needs no Open call: the streams start here on the caller's thread, and a
  // failure goes back to the caller instead of through CloseStream.
  NS_ENSURE_TRUE(aTarget, NS_ERROR_INVALID_ARG);
  mEventTarget = aTarget;
  nsresult rv = SetTransport(aTransport);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock lock(mLock);
    mAcceptor = aAcceptor;
    RefreshPeerName();
    // kAccepting makes the writer hold back until the peer's stream element arrives and tells
    // OpenStream to create the id. Setting mOpened makes a later Open fail.
    mFlags = kClosingTagOwed | kAccepting;
    mOpened = true;
  }
  return Start();
}

void ovXmppProtocol::RefreshPeerName() {
  // Call with mLock held. The name is looked up until one is found and then kept; the writer asks
  // again on each turn because the transport may not be able to name its peer at first. The name
  // is shared and constant, so log lines can hold it after the lock is released.
  if (mPeerName || !mTransport) return;
  nsCOMPtr<nsISupports> security;
  mTransport->GetSecurityObject(getter_AddRefs(security));
  nsCOMPtr<ovIPeerIdentification> peer = do_QueryInterface(security);
  if (!peer) return;
  nsCString id;
  peer->GetPeerId(id);
  if (id.IsEmpty()) return;
  try {
    mPeerName = std::make_shared<const nsCString>(std::move(id));
  } catch (const std::bad_alloc&) {
    // Asked again on the next run; the log shows no name meanwhile.
  }
}

NS_IMETHODIMP ovXmppProtocol::SetListener(ovIXmlProtocolListener* aListener) {
  ovMutexLock lock(mLock);
  mListener = aListener;
  return NS_OK;
}

NS_IMETHODIMP ovXmppProtocol::Open() {
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE(mTransport, NS_ERROR_NOT_INITIALIZED);
    NS_ENSURE_TRUE(mEventTarget, NS_ERROR_NOT_INITIALIZED);
    NS_ENSURE_TRUE(!(mInput), NS_ERROR_ALREADY_CONNECTED);
    NS_ENSURE_TRUE(!(mOutput), NS_ERROR_ALREADY_CONNECTED);
    // The streams open on the event target: a second Open before then is
    // refused too.
    NS_ENSURE_TRUE(!mOpened, NS_ERROR_ALREADY_CONNECTED);
    mOpened = true;
    mFlags = (mFlags & ~kOpenedBits) | kClosingTagOwed;
  }
  // The reference keeps the protocol alive until the posted call has run. Nobody is waiting for
  // the result of Start by then, so a failure reaches the listener through CloseStream.
  nsCOMPtr<ovIXmlProtocol> self = this;
  nsresult rv = OV_PostFunction(mEventTarget, [self] {
    auto* protocol = static_cast<ovXmppProtocol*>(self.get());
    nsresult started = protocol->Start();
    if (NS_FAILED(started)) protocol->CloseStream(started);
  });
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Opens both streams, arms the writer and only then starts the parser. The first writer run sends
// the opening tag on the connecting side and does nothing on the accepting side.
nsresult ovXmppProtocol::Start() {
  nsresult rv;
  nsCOMPtr<ovISAXParser> parser = do_CreateInstance(OV_SAXPARSER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // A start tag counts toward the packet bound as it arrives, and its
  // attributes are bounded, before the parser holds it whole: the streams
  // of every peer parse on one thread.
  rv = parser->SetBounds(OV_XML_PACKET_MAX_BYTES, OV_XML_PACKET_MAX_ATTRIBUTES);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIAsyncInputStream> input;
  {
    ovMutexLock lock(mLock);
    // The transport is gone once CloseStream has run, and an existing output means the streams
    // were already started.
    NS_ENSURE_TRUE(mTransport, NS_ERROR_NOT_INITIALIZED);
    NS_ENSURE_TRUE(!(mOutput), NS_ERROR_ALREADY_CONNECTED);
    nsCOMPtr<nsIOutputStream> out;
    rv = mTransport->OpenOutputStream(0, 8192, 1, getter_AddRefs(out));
    NS_ENSURE_SUCCESS(rv, rv);
    mOutput = do_QueryInterface(out, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsIInputStream> in;
    rv = mTransport->OpenInputStream(nsITransport::OPEN_UNBUFFERED, 0, 0, getter_AddRefs(in));
    NS_ENSURE_SUCCESS(rv, rv);
    mInput = do_QueryInterface(in, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    input = mInput;
    mParser = parser;
    rv = mOutput->AsyncWait(this, 0, 0, mEventTarget);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // Started outside the lock and from local copies, because the handler methods the parser drives
  // take mLock themselves.
  rv = parser->Start(this, input, mEventTarget);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovXmppProtocol::Close() {
  ovMutexLock lock(mLock);
  // New packets are refused at once, but those already queued still go out. kCloseRequested lets
  // the writer send the closing tag after the last of them and then close the stream. A second
  // Close, or one after the stream was marked closed elsewhere, changes nothing.
  if (!(mFlags & kClosed)) {
    mFlags |= kCloseRequested | kClosed;
    WakeWriter();
  }
  return NS_OK;
}

NS_IMETHODIMP ovXmppProtocol::GetPeerIdentification(nsISupports** aResult) {
  NS_ENSURE_TRUE(aResult, NS_ERROR_INVALID_ARG);
  *aResult = nullptr;
  // Copied under the lock so that the call into the transport runs without it. After CloseStream
  // there is no transport and the caller gets NS_ERROR_NOT_CONNECTED.
  nsCOMPtr<ovISocketTransport> transport;
  {
    ovMutexLock lock(mLock);
    transport = mTransport;
  }
  NS_ENSURE_TRUE(transport, NS_ERROR_NOT_CONNECTED);
  return transport->GetSecurityObject(aResult);
}

// Call with mLock held. Asks for one OnOutputStreamReady on the event target; before Start and
// after CloseStream there is no output and it does nothing.
void ovXmppProtocol::WakeWriter() {
  if (mOutput && mEventTarget) mOutput->AsyncWait(this, 0, 0, mEventTarget);
}

NS_IMETHODIMP ovXmppProtocol::SendPacket(ovIXmlPacket* aPacket, PRBool aIsAcknowledge) {
  NS_ENSURE_TRUE(aPacket, NS_ERROR_INVALID_ARG);
  {
    ovMutexLock lock(mLock);
    // An early way out that spares the clone and the serialising. The test is repeated below,
    // since the stream may close while the lock is free.
    NS_ENSURE_TRUE(!(mFlags & kClosed), NS_ERROR_NOT_CONNECTED);
  }
  Entry entry;
  // The queue holds a copy, so changes the caller makes to its packet afterwards do not reach the
  // stream. It is also this copy that OnPacketSent later receives.
  nsresult rv = aPacket->Clone(getter_AddRefs(entry.mPacket));
  NS_ENSURE_SUCCESS(rv, rv);
  // Serialised here, on the caller's thread, so an oversized packet fails
  // alone before it is queued and the stream goes on. A packet of our own
  // kind hands its bytes over whole; any other writes them into a stream
  // that refuses what passes the limit.
  bool foreign = true;
  nsRefPtr<ovXmlPacket> own;
  if (NS_SUCCEEDED(entry.mPacket->QueryInterface(NS_GET_IID(ovXmlPacket), getter_AddRefs(own))) && own) {
    // When this reports the content as foreign, its result code is ignored and the packet takes
    // the general path below, which replaces entry.mBytes.
    rv = own->SerializeCompact(entry.mBytes, &foreign);
    if (!foreign) {
      NS_ENSURE_SUCCESS(rv, rv);
      if (entry.mBytes.size() >= OV_XML_PACKET_MAX_BYTES) {
        OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Packet is too huge, %d bytes",
                       static_cast<int>(OV_XML_PACKET_MAX_BYTES));
        return OV_ERROR_PACKET_TOO_LARGE;
      }
    }
  }
  if (foreign) {
    nsCOMPtr<BoundedStringStream> bytes = new (std::nothrow) BoundedStringStream();
    NS_ENSURE_TRUE(bytes, NS_ERROR_OUT_OF_MEMORY);
    rv = entry.mPacket->Serialize(bytes);
    // Tested before rv, so an oversized packet is reported as too large even if the serialiser
    // turned the stream's refusal into another error.
    if (bytes->mFull) {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Packet is too huge, %d bytes",
                     static_cast<int>(bytes->mBytes.size()));
      return OV_ERROR_PACKET_TOO_LARGE;
    }
    NS_ENSURE_SUCCESS(rv, rv);
    entry.mBytes = std::move(bytes->mBytes);
  }

  // Released after the lock, on this thread (declared before it).
  Entry written[kLetGo];
  ovMutexLock lock(mLock);
  // Each send frees at most kLetGo packets the writer has finished with, taken from the end of
  // mWritten. Releasing them here moves that work from the event target to the sending thread and
  // bounds what one send pays.
  const size_t letGo = std::min(mWritten.size(), kLetGo);
  std::move(mWritten.end() - letGo, mWritten.end(), written);
  mWritten.resize(mWritten.size() - letGo);
  NS_ENSURE_TRUE(!(mFlags & kClosed), NS_ERROR_NOT_CONNECTED);
  const size_t cost = QueuedCost(entry);
  // A total equal to the limit still passes. With a limit of 100 and 90 queued, a packet costing
  // 10 is taken and one costing 11 ends the stream.
  if (mQueuedBytes + cost > OV_XML_STREAM_MAX_QUEUED_BYTES) {
    // The peer takes nothing of what it is sent (yet may go on sending
    // what asks for answers): rather than grow without end, the stream
    // ends. New packets are refused from now on; the close runs on the
    // event target like every other.
    mFlags |= kClosed;
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Peer %s does not read, %llu bytes queued: closing the stream",
                   PeerText(mPeerName), static_cast<unsigned long long>(mQueuedBytes));
    // CloseStream takes mLock and calls the listener, so it is posted, not called from under this
    // lock. It tests mTransport and not kClosed, so the flag set above does not stop it from
    // cleaning up.
    nsCOMPtr<ovIXmlProtocol> self = this;
    OV_PostFunction(mEventTarget, [self] {
      static_cast<ovXmppProtocol*>(self.get())->CloseStream(OV_ERROR_NETWORK_PEER_NOT_READING);
    });
    return OV_ERROR_NETWORK_PEER_NOT_READING;
  }
  try {
    if (aIsAcknowledge) {
      // Acknowledgements form a block at the head of the queue, mAckCount long, and keep their own
      // order. With A1 A2 P1 P2 queued and a count of 2, A3 goes in at index 2, giving A1 A2 A3 P1
      // P2. A packet already moved to mCurrent is not overtaken.
      mQueue.insert(mQueue.begin() + std::min<size_t>(mAckCount, mQueue.size()), std::move(entry));
      ++mAckCount;
    } else {
      mQueue.push_back(std::move(entry));
    }
  } catch (const std::bad_alloc&) {
    return NS_ERROR_FAILURE;
  }
  // Counted only after the insertion succeeded, so a failed allocation leaves the byte total as it
  // was.
  mQueuedBytes += cost;
  if (mFlags & kNegotiated) {
    // A writer run already due takes this packet too: one wake per run,
    // not one per packet.
    if (mWriterIdle) {
      mWriterIdle = false;
      WakeWriter();
    }
  } else {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Protocol is not yet negotiated, bypass wait for write");
  }
  return NS_OK;
}

// Call with mLock held. aWritten keeps the position between writer runs: if 8192 of 10000 bytes
// are taken before the transport blocks, the next run continues with the remaining 1808.
nsresult ovXmppProtocol::WriteOut(const std::string& aBytes, size_t& aWritten) {
  while (aWritten < aBytes.size()) {
    PRUint32 n = 0;
    nsresult rv = mOutput->Write(aBytes.data() + aWritten, static_cast<PRUint32>(aBytes.size() - aWritten), &n);
    if (NS_FAILED(rv)) return rv;
    // A write that takes nothing is treated as blocked; otherwise this loop would spin with the
    // lock held.
    if (n == 0) return NS_BASE_STREAM_WOULD_BLOCK;
    aWritten += n;
  }
  return NS_OK;
}

// Each turn of the loop takes one step under the lock, then logs and calls the listener without
// it. The order of the branches is the order on the wire: control bytes, the packet in progress,
// the queue, and last the closing tag. The run ends when the transport blocks, nothing is left to
// send or the stream closes.
NS_IMETHODIMP ovXmppProtocol::OnOutputStreamReady(nsIAsyncOutputStream*) {
  // A packet written in the last turn, left for the next SendPacket to let go.
  Entry letGo;
  for (;;) {
    nsCOMPtr<ovIXmlPacket> written;
    std::string writtenBytes;
    nsCOMPtr<ovIXmlProtocolListener> listener;
    nsresult failure = NS_OK;
    bool closeClean = false;
    // This run's log lines are written once the lock is let go: a sender
    // queueing the next packet would wait out their formatting and writing.
    bool logSent = false;
    nsCOMPtr<ovIXmlPacket> logSending;
    size_t logSendingBytes = 0;
    std::shared_ptr<const nsCString> logPeer;
    {
      ovMutexLock lock(mLock);
      // Once the stream is closed no sender will come to collect the entry, so it is kept out of
      // mWritten and freed when this call returns.
      if (letGo.mPacket && !(mFlags & kClosed)) {
        try {
          mWritten.push_back(std::move(letGo));
        } catch (const std::bad_alloc&) {
          // Let go here, after the lock.
        }
      }
      if (!mTransport || !mOutput) return NS_OK;
      RefreshPeerName();
      nsresult rv = NS_OK;
      // Control bytes go first, so the opening tag with the id that OpenStream puts here precedes
      // every packet queued before negotiation.
      if (mControlWritten < mControl.size()) {
        rv = WriteOut(mControl, mControlWritten);
        if (NS_SUCCEEDED(rv)) {
          mControl.clear();
          mControlWritten = 0;
          continue;
        }
      } else if (!(mFlags & kNegotiated)) {
        // Only the connecting side speaks first. kStreamSent keeps the tag from being sent again
        // on later runs, and OpenStream requires it before it accepts the peer's answer.
        if (!(mFlags & kAccepting) && !(mFlags & kStreamSent)) {
          mControl.assign(kStreamOpen);
          mControlWritten = 0;
          mFlags |= kStreamSent;
          continue;
        }
        return NS_OK;  // the peer's stream element comes first
      } else if (mCurrent.mPacket) {
        rv = WriteOut(mCurrent.mBytes, mCurrent.mWritten);
        if (NS_SUCCEEDED(rv)) {
          // Sent only now that its last byte went to the transport.
          if (OV_LOG_ENABLED(OV_LOG_MODULE, OV_LOG_FLESH)) {
            logSent = true;
            logPeer = mPeerName;
          }
          written = std::move(mCurrent.mPacket);
          writtenBytes = std::move(mCurrent.mBytes);
          mCurrent = Entry();
          listener = mListener;
        }
      } else if (!mQueue.empty()) {
        // This turn only takes the packet out of the queue; the next one starts writing it. The
        // lock is free in between, so the log line can be written there.
        mCurrent = std::move(mQueue.front());
        mQueue.pop_front();
        // Capped so that the unsigned total cannot wrap below zero. As acknowledgements stand at
        // the head, the packet taken is one of them whenever mAckCount is above zero.
        mQueuedBytes -= std::min(mQueuedBytes, QueuedCost(mCurrent));
        if (mAckCount > 0) --mAckCount;
        if (OV_LOG_ENABLED(OV_LOG_MODULE, OV_LOG_FLESH)) {
          logSending = mCurrent.mPacket;
          logSendingBytes = mCurrent.mBytes.size();
          logPeer = mPeerName;
        }
        LogPrefix("Sending", mCurrent.mBytes);
      } else if (!(mFlags & kCloseRequested)) {
        // Tells SendPacket that no run is due and that it must wake the writer itself. Without it
        // a packet queued from now on would stay there.
        mWriterIdle = true;
        return NS_OK;  // woken again by the next packet or Close
      } else if (mFlags & kClosingTagOwed) {
        // Clearing kClosingTagOwed makes this happen once: one turn stores the tag, the next
        // writes it, and the one after finds nothing left and closes with NS_OK.
        mControl.assign(kStreamClose);
        mControlWritten = 0;
        mFlags &= ~kClosingTagOwed;
        continue;
      } else {
        closeClean = true;
      }
      if (rv == NS_BASE_STREAM_WOULD_BLOCK) {
        // The positions in mControlWritten and mCurrent.mWritten are kept, so the next run
        // continues at the first byte not yet taken.
        mOutput->AsyncWait(this, 0, 0, mEventTarget);
        return NS_OK;
      }
      // Still NS_OK when the turn went well; any other error from a write closes the stream below.
      failure = rv;
    }
    if (logSending) {
      Described packet(logSending);
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Sending packet " OV_DESCRIBED " to peer %s", packet.Namespace(),
                  packet.Name(), static_cast<unsigned long long>(logSendingBytes), PeerText(logPeer));
    }
    if (logSent) OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Packet sent to peer %s", PeerText(logPeer));
    if (closeClean) {
      CloseStream(NS_OK);
      return NS_OK;
    }
    if (NS_FAILED(failure)) {
      CloseStream(failure);
      return NS_OK;
    }
    if (written) {
      if (listener) {
        listener->OnPacketSent(this, written, NS_OK);
      } else {
        OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "No listener");
      }
      // Kept for the sender only when nobody else took the packet (held by
      // written and own); it then keeps nothing else alive.
      nsRefPtr<ovXmlPacket> own;
      // The count of 2 stands for written and own. If the listener kept the packet, for instance
      // to wait for its acknowledgement, the count is higher and the packet is left untouched.
      // Another local reference held here would make the test fail every time.
      if (NS_SUCCEEDED(written->QueryInterface(NS_GET_IID(ovXmlPacket), getter_AddRefs(own))) && own &&
          own->LetGoLinksIfHeldOnlyBy(2)) {
        letGo.mPacket = std::move(written);
        letGo.mBytes = std::move(writtenBytes);
      }
    }
  }
}

// Safe to reach more than once: the first call clears mTransport, and later ones return there
// without reporting anything again. Objects taken out under the lock are released after it, and
// the parser and listener are called without it.
void ovXmppProtocol::CloseStream(nsresult aStatus) {
  std::vector<nsCOMPtr<ovIXmlPacket>> unsent;
  nsCOMPtr<ovIXmlProtocolListener> listener;
  nsCOMPtr<ovISAXParser> parser;
  std::vector<Entry> written;
  {
    ovMutexLock lock(mLock);
    mFlags |= kClosed;
    written.swap(mWritten);
    if (!mTransport) return;
    // A packet half written counts as not sent.
    if (mCurrent.mPacket) unsent.push_back(std::move(mCurrent.mPacket));
    mCurrent = Entry();
    // The packet in progress comes first and the queue follows in order, so the listener hears of
    // unsent packets in the order they would have gone out.
    for (Entry& entry : mQueue) unsent.push_back(std::move(entry.mPacket));
    mQueue.clear();
    mQueuedBytes = 0;
    mAckCount = 0;
    listener = std::move(mListener);
    parser = std::move(mParser);
    // A clean close has status NS_OK, which cannot mark a stream as closed, so
    // NS_BASE_STREAM_CLOSED takes its place.
    if (mInput) mInput->CloseWithStatus(NS_FAILED(aStatus) ? aStatus : NS_BASE_STREAM_CLOSED);
    if (mOutput) mOutput->CloseWithStatus(NS_FAILED(aStatus) ? aStatus : NS_BASE_STREAM_CLOSED);
    mInput = nullptr;
    mOutput = nullptr;
    mTransport = nullptr;
    mAcceptor = nullptr;
  }
  if (parser) parser->Stop();
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Stream closed, result=0x%08x", static_cast<unsigned>(aStatus));
  if (!listener) return;
  // A packet left over at a clean close was still not delivered, so it is reported with
  // NS_ERROR_NET_RESET, while OnClose gets the original NS_OK.
  nsresult reported = NS_FAILED(aStatus) ? aStatus : NS_ERROR_NET_RESET;
  for (auto& packet : unsent) listener->OnPacketSent(this, packet, reported);
  listener->OnClose(this, aStatus);
}

// --- reading ---

// What an element costs of the packet bound, as written: both tags and
// every attribute of its start tag, read or not (name="value" and a space).
size_t ovXmppProtocol::ElementBytes(const nsACString& aName, ovIMutablePropertyBag* aAttributes) {
  // The 5 covers the brackets and slash of "<a></a>". For "<item id="7"></item>" the tags cost 2 *
  // 4 + 5 = 13 and the attribute 2 + 1 + 4 = 7, together 20 bytes.
  size_t bytes = 2 * aName.Length() + 5;
  nsRefPtr<ovMutablePropertyBag> bag;
  // Without attributes, or with a bag of another class that cannot be listed, only the tags are
  // counted.
  if (!aAttributes ||
      NS_FAILED(aAttributes->QueryInterface(NS_GET_IID(ovMutablePropertyBag), getter_AddRefs(bag))) || !bag) {
    return bytes;
  }
  ovMutablePropertyBag::Entries entries;
  if (NS_FAILED(bag->Snapshot(entries))) return bytes;
  for (const auto& [name, value] : entries) {
    nsCString text;
    if (value) value->GetAsAUTF8String(text);
    bytes += name.Length() + text.Length() + 4;
  }
  return bytes;
}

nsresult ovXmppProtocol::NotePacketBytes(size_t aBytes) {
  // The total runs over one whole packet with all its children and restarts at the next one. End
  // tags add nothing when they arrive, having been counted with their start tags. A total equal to
  // the limit passes.
  mPacketBytes += aBytes;
  if (mPacketBytes > OV_XML_PACKET_MAX_BYTES) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Received packet passes %u bytes", OV_XML_PACKET_MAX_BYTES);
    return OV_ERROR_PACKET_TOO_LARGE;
  }
  return NS_OK;
}

ovIXmlDocument* ovXmppProtocol::CurrentDocument() {
  // The innermost open child document, or the packet itself when none is open. The pointer carries
  // no reference of its own.
  if (!mDocumentStack.empty()) return mDocumentStack.back();
  return mIncomingPacket;
}

NS_IMETHODIMP ovXmppProtocol::StartDocument() {
  NS_ENSURE_TRUE(mParseState == ParseState::kBeforeDocument, NS_ERROR_UNEXPECTED);
  mParseState = ParseState::kStreamElement;
  return NS_OK;
}

// Completes the negotiation when the peer's stream element arrives. The accepting side creates the
// id and hands the stream to its acceptor; the connecting side reads the id from the peer. Packets
// are parsed only after this returns, so OnOpen comes before the first OnPacketReceived.
nsresult ovXmppProtocol::OpenStream(ovIMutablePropertyBag* aAttributes) {
  nsCString id;
  nsCOMPtr<ovISessionAcceptor> acceptor;
  nsCOMPtr<ovIXmlProtocolListener> listener;
  bool accepting;
  {
    ovMutexLock lock(mLock);
    accepting = (mFlags & kAccepting) != 0;
  }
  if (accepting) {
    nsresult rv;
    nsCOMPtr<ovIRandomGenerator> random = do_CreateInstance("@ovelandi/security/random;1", &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = random->Init();
    NS_ENSURE_SUCCESS(rv, rv);
    PRUint8 raw[16];
    rv = random->GetRandomSequence(raw, sizeof raw);
    NS_ENSURE_SUCCESS(rv, rv);
    // 16 bytes make 22 base64 characters, and the loop below adds two "=" to reach 24.
    std::string encoded;
    ovBase64Utils::EncodeTo(raw, sizeof raw, false, encoded);
    while (encoded.size() % 4) encoded.push_back('=');  // standard form: 24 characters
    id.Assign(encoded.c_str());
    ovMutexLock lock(mLock);
    // The tag is stored and kNegotiated set under one lock, so the writer cannot see the stream as
    // negotiated without also finding the tag to send first.
    mControl.append("<stream id=\"").append(encoded).append("\">");
    mFlags = (mFlags & ~kAccepting) | kNegotiated;
    acceptor = std::move(mAcceptor);
    listener = mListener;
    WakeWriter();
  } else {
    ovMutexLock lock(mLock);
    // A peer that sends its stream element before ours was queued is refused, and so is an answer
    // without an id.
    NS_ENSURE_TRUE(mFlags & kStreamSent, NS_ERROR_UNEXPECTED);
    id = AttributeOf(aAttributes, "id");
    NS_ENSURE_TRUE(!(id.IsEmpty()), NS_ERROR_ABORT);
    mFlags = (mFlags & ~kStreamSent) | kNegotiated;
    listener = mListener;
    WakeWriter();
  }
  if (accepting) {
    NS_ENSURE_TRUE(acceptor, NS_ERROR_NOT_INITIALIZED);
    // Called without the lock, because the acceptor attaches its session through SetListener,
    // which takes it. The listener is therefore read again afterwards.
    nsresult rv = acceptor->AcceptSession(this, id);
    NS_ENSURE_SUCCESS(rv, rv);
    ovMutexLock lock(mLock);
    listener = mListener;  // the acceptor's session became the listener
  }
  if (listener) listener->OnOpen(this, id);
  return NS_OK;
}

// Whether an element in a packet is a value or a child document shows only when its content
// arrives, so it is first held as a pending name. In "<p><a><b>1</b></a></p>", p makes the packet
// and a is pending; b then turns a into a child document and becomes pending itself. Its end tag
// stores b = 1 in a, the next one pops a, and the last delivers p.
NS_IMETHODIMP ovXmppProtocol::StartElement(const nsACString& aName, ovIMutablePropertyBag* aAttributes) {
  switch (mParseState) {
    case ParseState::kStreamElement: {
      NS_ENSURE_TRUE(aName.Equals("stream"), NS_ERROR_ABORT);
      nsresult rv = OpenStream(aAttributes);
      NS_ENSURE_SUCCESS(rv, rv);
      mParseState = ParseState::kBetweenPackets;
      return NS_OK;
    }
    case ParseState::kBetweenPackets: {
      // Packets, their child documents and values are made directly: the
      // contract lookup per element would take the component manager's
      // lock for each.
      mPacketBytes = 0;
      mIncomingPacket = new (std::nothrow) ovXmlPacket();
      NS_ENSURE_TRUE(mIncomingPacket, NS_ERROR_OUT_OF_MEMORY);
      nsCString ns = AttributeOf(aAttributes, "xmlns");
      nsresult rv = NotePacketBytes(ElementBytes(aName, aAttributes));
      NS_ENSURE_SUCCESS(rv, rv);
      rv = mIncomingPacket->Init(ns, aName);
      NS_ENSURE_SUCCESS(rv, rv);
      mDocumentStack.clear();
      mParseState = ParseState::kInPacket;
      return NS_OK;
    }
    case ParseState::kInPacket: {
      // Nothing is created yet. The namespace is kept because it is needed if the element turns
      // out to be a child document.
      mPendingName.Assign(aName);
      mPendingNamespace = AttributeOf(aAttributes, "xmlns");
      nsresult rv = NotePacketBytes(ElementBytes(aName, aAttributes));
      NS_ENSURE_SUCCESS(rv, rv);
      mParseState = ParseState::kInProperty;
      return NS_OK;
    }
    case ParseState::kInProperty: {
      // An element holds either text or elements. In "<a>x<b/></a>" the text x has been read when
      // b opens, and the packet is refused.
      NS_ENSURE_TRUE(mIncomingValue.IsEmpty(), NS_ERROR_UNEXPECTED);
      // Each open child document costs a stack entry: the depth is bounded.
      if (mDocumentStack.size() >= OV_XML_PACKET_MAX_DEPTH) {
        OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Packet children nested deeper than %u", OV_XML_PACKET_MAX_DEPTH);
        return OV_ERROR_PACKET_TOO_LARGE;
      }
      nsCString ns = AttributeOf(aAttributes, "xmlns");
      nsresult rv = NotePacketBytes(ElementBytes(aName, aAttributes));
      NS_ENSURE_SUCCESS(rv, rv);
      // What is built here is the pending outer element, not the one just opened. A child without
      // its own xmlns takes the namespace of its parent.
      ovIXmlDocument* parent = CurrentDocument();
      if (mPendingNamespace.IsEmpty()) parent->GetNamespace(mPendingNamespace);
      nsCOMPtr<ovIXmlDocument> child = new (std::nothrow) ovXmlDocument();
      NS_ENSURE_TRUE(child, NS_ERROR_OUT_OF_MEMORY);
      if (NS_SUCCEEDED(child->Init(mPendingNamespace, mPendingName))) {
        nsCOMPtr<ovIXmlChildList> children;
        rv = parent->GetChildren(getter_AddRefs(children));
        NS_ENSURE_SUCCESS(rv, rv);
        rv = children->Add(child);
        NS_ENSURE_SUCCESS(rv, rv);
      } else {
        OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Ignoring child <%s xmlns=\"%s\"/>", mPendingName.get(),
                       mPendingNamespace.get());
        // The refused child is not added to its parent but still goes on the stack, under its name
        // and no namespace. Its content then lands in a detached document and its end tag finds a
        // matching name, so the rest of the packet can be read.
        if (NS_FAILED(child->Init(nsCString(), mPendingName))) {
          OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH,
                         "Packet child representation could not be inited, packet might be malformed");
        }
      }
      mDocumentStack.push_back(child);
      mPendingName.Assign(aName);
      mPendingNamespace = ns;
      return NS_OK;
    }
    default:
      return NS_ERROR_UNEXPECTED;
  }
}

NS_IMETHODIMP ovXmppProtocol::Characters(const nsACString& aText) {
  // Text directly inside a packet or child document is dropped below but still counts toward the
  // bound. Text between packets is neither counted nor kept.
  if (mParseState == ParseState::kInPacket || mParseState == ParseState::kInProperty) {
    nsresult rv = NotePacketBytes(aText.Length());
    NS_ENSURE_SUCCESS(rv, rv);
  }
  if (mParseState != ParseState::kInProperty) return NS_OK;
  if (mIncomingValue.Length() + aText.Length() > OV_XML_PACKET_MAX_BYTES) return OV_ERROR_PACKET_TOO_LARGE;
  // Appended, not assigned, as the text of one element may arrive in several pieces.
  mIncomingValue.Append(aText);
  return NS_OK;
}

nsresult ovXmppProtocol::SetEmpty(ovIXmlDocument* aDocument, const nsACString& aName) {
  NS_ENSURE_NO_OBJECT;
  nsRefPtr<ovThreadsafeVariant> empty = new (std::nothrow) ovThreadsafeVariant();
  NS_ENSURE_TRUE(empty, NS_ERROR_OUT_OF_MEMORY);
  // Tries the two ways of storing a value in the same order as EndElement.
  nsresult rv = aDocument->SetProperty(aName, empty);
  if (NS_FAILED(rv)) rv = aDocument->AppendValue(aName, empty);
  return rv;
}

NS_IMETHODIMP ovXmppProtocol::EndElement(const nsACString& aName) {
  switch (mParseState) {
    case ParseState::kInProperty: {
      // The value takes the text over; its size stays for the log.
      const PRUint32 textBytes = mIncomingValue.Length();
      nsRefPtr<ovThreadsafeVariant> value = ovThreadsafeVariant::HoldingUTF8(mIncomingValue);
      NS_ENSURE_TRUE(value, NS_ERROR_OUT_OF_MEMORY);
      // Each way of storing is tried only if the one before it failed: set, append, and for an
      // element without text the empty value. A value that none of them can store is logged and
      // skipped, and the packet goes on.
      ovIXmlDocument* document = CurrentDocument();
      // An element without text is an empty value of any type (the
      // document's own parser reads it so): a number or a date left unset
      // instead would make the packet impossible to write again.
      if (NS_FAILED(document->SetProperty(mPendingName, value)) &&
          NS_FAILED(document->AppendValue(mPendingName, value)) &&
          (textBytes > 0 || NS_FAILED(SetEmpty(document, mPendingName)))) {
        // The peer's text stays out of the log: its size only.
        OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Could not set packet property %s (%u bytes)", mPendingName.get(),
                       static_cast<unsigned>(textBytes));
      }
      mPendingName.Truncate();
      // Must be empty before the next element opens: StartElement takes leftover text as text
      // mixed with children and refuses the packet.
      mIncomingValue.Truncate();
      mParseState = ParseState::kInPacket;
      return NS_OK;
    }
    case ParseState::kInPacket: {
      ovIXmlDocument* document = CurrentDocument();
      nsCString name;
      document->GetName(name);
      NS_ENSURE_TRUE(name.Equals(aName), NS_ERROR_UNEXPECTED);
      // With a child open, the end tag closes that child and the state stays kInPacket. Only with
      // an empty stack is it the packet's own end tag.
      if (!mDocumentStack.empty()) {
        mDocumentStack.pop_back();
        return NS_OK;
      }
      nsCOMPtr<ovIXmlPacket> packet = std::move(mIncomingPacket);
      nsCOMPtr<ovIXmlProtocolListener> listener;
      std::shared_ptr<const nsCString> peer;
      const bool logged = OV_LOG_ENABLED(OV_LOG_MODULE, OV_LOG_FLESH);
      {
        ovMutexLock lock(mLock);
        if (logged) peer = mPeerName;
        listener = mListener;
      }
      // Logged outside the lock, which senders take for every packet.
      if (logged) {
        Described described(packet);
        OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Receiving packet " OV_DESCRIBED " from peer %s",
                    described.Namespace(), described.Name(), static_cast<unsigned long long>(mPacketBytes),
                    PeerText(peer));
      }
      // Set before the listener runs, so the parser state is already that of a finished packet
      // whatever the listener does.
      mParseState = ParseState::kBetweenPackets;
      if (listener) listener->OnPacketReceived(this, packet);
      return NS_OK;
    }
    case ParseState::kBetweenPackets: {
      // Between packets only the stream's own end tag is expected; any other name closes with an
      // error. The close is posted so that this callback returns before CloseStream stops the
      // parser.
      nsresult status = aName.Equals("stream") ? NS_OK : NS_ERROR_UNEXPECTED;
      nsCOMPtr<ovIXmlProtocol> self = this;
      OV_PostFunction(mEventTarget, [self, status] { static_cast<ovXmppProtocol*>(self.get())->CloseStream(status); });
      return NS_OK;
    }
    default:
      return NS_ERROR_UNEXPECTED;
  }
}

NS_IMETHODIMP ovXmppProtocol::EndDocument() {
  // May follow the close posted for the stream's end tag. Whichever runs first sets the status,
  // and the other finds no transport and does nothing.
  nsCOMPtr<ovIXmlProtocol> self = this;
  OV_PostFunction(mEventTarget, [self] { static_cast<ovXmppProtocol*>(self.get())->CloseStream(NS_OK); });
  return NS_OK;
}

NS_IMETHODIMP ovXmppProtocol::OnError(nsresult aResult) {
  std::shared_ptr<const nsCString> peer;
  // Held locally because CloseStream gives up mParser, and the call to Stop below is made without
  // the lock.
  nsCOMPtr<ovISAXParser> parser;
  {
    ovMutexLock lock(mLock);
    peer = mPeerName;
    parser = mParser;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Peer %s, failure notification, result=0x%08x", PeerText(peer),
              static_cast<unsigned>(aResult));
  if (parser) parser->Stop();
  // A start tag past the parser's bounds is a packet past its bound.
  const nsresult status = aResult == OV_ERROR_XML_START_TAG_TOO_LARGE ? OV_ERROR_PACKET_TOO_LARGE : aResult;
  nsCOMPtr<ovIXmlProtocol> self = this;
  nsresult rv = OV_PostFunction(mEventTarget, [self, status] {
    static_cast<ovXmppProtocol*>(self.get())->CloseStream(status);
  });
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Assertion failed: NS_SUCCEEDED(rv), Cannot close XMPP protocol from OnError");
  }
  return NS_OK;
}
