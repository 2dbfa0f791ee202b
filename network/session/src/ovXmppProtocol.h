// One XML stream over one connection (see ovIXmlProtocol.h): the writer
// and the SAX reader run on the event target, the queue is shared under
// the stream's lock.
#ifndef OV_NETWORK_SESSION_SRC_OVXMPPPROTOCOL_H_
#define OV_NETWORK_SESSION_SRC_OVXMPPPROTOCOL_H_

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsIAsyncInputStream.h"
#include "nsIAsyncOutputStream.h"
#include "nsIEventTarget.h"
#include "ovISAXContentHandler.h"
#include "ovISAXParser.h"
#include "ovISocketTransport.h"
#include "ovIXmlPacket.h"
#include "ovIXmlProtocol.h"

class ovXmppProtocol final : public ovIXmlProtocol, public nsIOutputStreamCallback, public ovISAXContentHandler {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIXMLPROTOCOL
  NS_DECL_NSIOUTPUTSTREAMCALLBACK
  OV_DECL_OVISAXCONTENTHANDLER

  enum : PRUint32 {
    kClosingTagOwed = 0x01,
    kNegotiated = 0x02,
    kStreamSent = 0x04,
    kCloseRequested = 0x08,
    kClosed = 0x10,
    kAccepting = 0x20,
    // What Open sets anew.
    kOpenedBits = kClosingTagOwed | kNegotiated | kStreamSent | kCloseRequested,
  };

  ovXmppProtocol() = default;

  // The connecting side: the transport to the peer (shaping switched on)
  // and the socket thread's target; nothing starts before Open.
  nsresult InitConnecting(ovISocketTransport* aTransport, nsIEventTarget* aTarget);
  // The accepting side: starts reading at once and hands the stream to
  // aAcceptor once the stream id was sent.
  nsresult StartAccepting(ovISessionAcceptor* aAcceptor, ovISocketTransport* aTransport, nsIEventTarget* aTarget);

 private:
  ~ovXmppProtocol() = default;

  struct Entry {
    nsCOMPtr<ovIXmlPacket> mPacket;
    std::string mBytes;
    size_t mWritten = 0;
  };

  nsresult SetTransport(ovISocketTransport* aTransport);
  nsresult Start();
  void WakeWriter() OV_REQUIRES(mLock);
  // Writes as much of aBytes as the stream takes; NS_BASE_STREAM_WOULD_BLOCK
  // when some is left.
  nsresult WriteOut(const std::string& aBytes, size_t& aWritten) OV_REQUIRES(mLock);
  void CloseStream(nsresult aStatus);
  nsresult OpenStream(ovIMutablePropertyBag* aAttributes);
  nsresult NotePacketBytes(size_t aBytes);
  static size_t ElementBytes(const nsACString& aName, ovIMutablePropertyBag* aAttributes);
  static size_t QueuedCost(const Entry& aEntry) { return aEntry.mBytes.size() + OV_XML_STREAM_QUEUED_PACKET_COST; }
  ovIXmlDocument* CurrentDocument();
  // Sets aName of aDocument to an empty value (a value or a repeated one).
  static nsresult SetEmpty(ovIXmlDocument* aDocument, const nsACString& aName);
  void RefreshPeerName() OV_REQUIRES(mLock);

  ovMutex mLock;
  PRUint32 mFlags OV_GUARDED_BY(mLock) = 0;
  bool mOpened OV_GUARDED_BY(mLock) = false;
  nsCOMPtr<ovISessionAcceptor> mAcceptor OV_GUARDED_BY(mLock);
  nsCOMPtr<nsIEventTarget> mEventTarget;  // set before the stream starts
  // Set once, then shared with each log line instead of copied for it.
  std::shared_ptr<const nsCString> mPeerName OV_GUARDED_BY(mLock);
  nsCOMPtr<ovISocketTransport> mTransport OV_GUARDED_BY(mLock);
  nsCOMPtr<nsIAsyncOutputStream> mOutput OV_GUARDED_BY(mLock);
  nsCOMPtr<nsIAsyncInputStream> mInput OV_GUARDED_BY(mLock);
  nsCOMPtr<ovISAXParser> mParser OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIXmlProtocolListener> mListener OV_GUARDED_BY(mLock);
  PRUint32 mAckCount OV_GUARDED_BY(mLock) = 0;
  std::deque<Entry> mQueue OV_GUARDED_BY(mLock);
  // What mQueue holds, as OV_XML_STREAM_MAX_QUEUED_BYTES counts it.
  size_t mQueuedBytes OV_GUARDED_BY(mLock) = 0;
  Entry mCurrent OV_GUARDED_BY(mLock);
  std::string mControl OV_GUARDED_BY(mLock);  // stream tags waiting to be written
  size_t mControlWritten OV_GUARDED_BY(mLock) = 0;
  // The writer found nothing to write and waits for a packet to wake it.
  bool mWriterIdle OV_GUARDED_BY(mLock) = true;
  // Packets written that nobody else took, holding nothing but their
  // document, with their bytes: let go by the next SendPacket (or the
  // close), so their blocks are freed by the thread that sends, which made
  // them, not handed across threads into the allocator's lock. The list
  // keeps its room; SendPacket takes kLetGo at a time.
  std::vector<Entry> mWritten OV_GUARDED_BY(mLock);
  static constexpr size_t kLetGo = 8;

  // The reader's state, on the event target only.
  enum class ParseState {
    kBeforeDocument,
    kStreamElement,   // expecting the peer's stream element
    kBetweenPackets,
    kInPacket,        // inside a packet or one of its child documents
    kInProperty,      // inside a property element, its text pending
  };
  ParseState mParseState = ParseState::kBeforeDocument;
  nsCString mPendingName, mPendingNamespace, mIncomingValue;
  nsCOMPtr<ovIXmlPacket> mIncomingPacket;
  std::vector<nsCOMPtr<ovIXmlDocument>> mDocumentStack;
  size_t mPacketBytes = 0;
};

#endif  // OV_NETWORK_SESSION_SRC_OVXMPPPROTOCOL_H_
