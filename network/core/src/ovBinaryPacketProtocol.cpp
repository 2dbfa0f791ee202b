#include "network/core/src/ovBinaryPacketProtocol.h"

#include <prnetdb.h>

#include <algorithm>
#include <memory>
#include <new>

#include "core/src/ovBencodedDictionaryMutable.h"
#include "nsComponentManagerUtils.h"
#include "nsISeekableStream.h"
#include "ovIBencodedDictionaryMutable.h"
#include "ovIBufferedAsyncInputStream.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"
#include "security/src/ovNSSUtils.h"

#define OV_LOG_MODULE "binaryprotocol"

namespace {

// Spare buffers a protocol keeps, and their room in all: enough for a
// burst of 64 small or mid-sized packets (each one printed on the caller's
// thread into a new buffer and freed on the socket thread costs a malloc
// and a free from another thread's cache), twice the largest packet at most.
const size_t kSpareBuffers = 64;
const size_t kSpareBytes = 2 * size_t(OV_BINARY_PACKET_MAX_LENGTH);

}  // namespace

// The first aLength bytes of a stream, then its end; reads go straight to
// the stream beneath, and a loader may parse them where they lie. Used by
// one payload at a time; the protocol keeps it for the next one.
class ovBinaryPacketProtocol::PayloadView final : public nsIInputStream {
 public:
  NS_DECL_ISUPPORTS
  PayloadView() = default;
  void Reset(ovBufferedAsyncInputStream* aStream, PRUint32 aLength) {
    mStream = aStream;
    mLeft = aLength;
  }
  // Lets the stream go once the payload is loaded: a kept view holds nothing.
  void Detach() {
    mStream = nullptr;
    mLeft = 0;
  }
  // Only its owner holds it (a loader kept no reference): it may be reused.
  bool HeldOnlyByOwner() const { return mRefCnt.LoadAcquire() == 1; }
  NS_IMETHOD Close() override {
    mLeft = 0;
    return NS_OK;
  }
  NS_IMETHOD Available(PRUint32* aResult) override {
    NS_ENSURE_TRUE(aResult, NS_ERROR_NULL_POINTER);
    *aResult = mLeft;
    return NS_OK;
  }
  NS_IMETHOD Read(char* aBuf, PRUint32 aCount, PRUint32* aResult) override {
    NS_ENSURE_TRUE(aResult, NS_ERROR_NULL_POINTER);
    *aResult = 0;
    if (mLeft == 0) return NS_OK;
    nsresult rv = mStream->Read(aBuf, std::min(aCount, mLeft), aResult);
    if (NS_FAILED(rv)) return rv;
    // A stream that ends early ends the view too.
    mLeft = *aResult ? mLeft - *aResult : 0;
    return NS_OK;
  }
  NS_IMETHOD ReadSegments(nsWriteSegmentFun aWriter, void* aClosure, PRUint32 aCount, PRUint32* aResult) override {
    NS_ENSURE_TRUE(aResult, NS_ERROR_NULL_POINTER);
    *aResult = 0;
    if (mLeft == 0) return NS_OK;
    nsresult rv = mStream->LendUnread(this, aWriter, aClosure, std::min(aCount, mLeft), aResult);
    if (NS_FAILED(rv)) return rv;
    mLeft -= *aResult;
    return NS_OK;
  }
  NS_IMETHOD IsNonBlocking(PRBool* aResult) override {
    NS_ENSURE_TRUE(aResult, NS_ERROR_NULL_POINTER);
    *aResult = PR_TRUE;
    return NS_OK;
  }

 private:
  ~PayloadView() = default;
  nsRefPtr<ovBufferedAsyncInputStream> mStream;
  PRUint32 mLeft = 0;
};
NS_IMPL_ISUPPORTS(ovBinaryPacketProtocol::PayloadView, nsIInputStream)

NS_IMPL_ISUPPORTS(ovBinaryPacketProtocol, ovIBinaryPacketProtocol, nsIInputStreamCallback, nsIOutputStreamCallback)

ovBinaryPacketProtocol::ovBinaryPacketProtocol() = default;
ovBinaryPacketProtocol::~ovBinaryPacketProtocol() = default;

NS_IMETHODIMP ovBinaryPacketProtocol::InitIncoming(ovISocketTransport* aTransport,
                                                   ovIBinaryPacketProtocolListener* aListener,
                                                   const char* aExpectedSignature, const char* aSignatureToSend) {
  return Init(aTransport, aListener, aExpectedSignature, aSignatureToSend);
}

NS_IMETHODIMP ovBinaryPacketProtocol::InitOutgoing(ovISocketTransport* aTransport,
                                                   ovIBinaryPacketProtocolListener* aListener,
                                                   const char* aSignatureToSend, const char* aExpectedSignature) {
  return Init(aTransport, aListener, aExpectedSignature, aSignatureToSend);
}

nsresult ovBinaryPacketProtocol::Init(ovISocketTransport* aTransport, ovIBinaryPacketProtocolListener* aListener,
                                      const char* aExpected, const char* aToSend) {
  NS_ENSURE_TRUE_LOGGED(aTransport, "transport", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aListener, "callback", NS_ERROR_NULL_POINTER);
  {
    ovMutexLock lock(mLock);
    // Once: a protocol that has closed stays closed.
    NS_ENSURE_TRUE(!mTransport && !mClosedForSending.load(std::memory_order_relaxed) &&
                       mReceiveState == kReceiveClosed && mSendState == kSendClosed,
                   NS_ERROR_ALREADY_INITIALIZED);
  }
  nsresult rv;
  nsRefPtr<ovBufferedAsyncInputStream> input = new (std::nothrow) ovBufferedAsyncInputStream();
  NS_ENSURE_TRUE(input, NS_ERROR_OUT_OF_MEMORY);
  nsCOMPtr<nsIInputStream> baseIn;
  rv = aTransport->OpenInputStream(nsITransport::OPEN_UNBUFFERED, 0, 0, getter_AddRefs(baseIn));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIAsyncInputStream> asyncIn = do_QueryInterface(baseIn, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = input->SetBaseStream(asyncIn);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovBufferedAsyncOutputStream> output = new (std::nothrow) ovBufferedAsyncOutputStream();
  NS_ENSURE_TRUE(output, NS_ERROR_OUT_OF_MEMORY);
  nsCOMPtr<nsIOutputStream> baseOut;
  rv = aTransport->OpenOutputStream(nsITransport::OPEN_UNBUFFERED, 0, 0, getter_AddRefs(baseOut));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIAsyncOutputStream> asyncOut = do_QueryInterface(baseOut, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = output->SetBaseStream(asyncOut);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIFactory> dictionaries = do_GetClassObject(OV_BENCODEDDICTIONARY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  static const nsCID kOurDictionaries = OV_BENCODEDDICTIONARY_CID;
  nsCOMPtr<nsIFactory> ours;
  const bool ownDictionaries =
      NS_SUCCEEDED(NS_GetClassObjectByCID(kOurDictionaries, NS_GET_IID(nsIFactory), getter_AddRefs(ours))) &&
      ours == dictionaries;

  PRUint32 expectedLength, toSendLength;
  {
    ovMutexLock lock(mLock);
    mTransport = aTransport;
    if (!mDictionaryFactory) {
      mDictionaryFactory = std::move(dictionaries);
      mOwnDictionaries = ownDictionaries;
    }
    mInputStream = input.get();
    mInputControl = input;
    mOutputStream = output.get();
    mOutputControl = output;
    mExpectedSignature.Assign(aExpected ? aExpected : "");
    mSignatureToSend.Assign(aToSend ? aToSend : "");
    mReceiveState = mExpectedSignature.IsEmpty() ? kReceiveReady : kReceiveSignature;
    mSendState = mSignatureToSend.IsEmpty() ? kSendIdle : kSendSignature;
    mListener = aListener;
    expectedLength = mExpectedSignature.Length();
    toSendLength = mSignatureToSend.Length();
  }
  if (expectedLength) {
    rv = WaitInput(expectedLength);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  if (toSendLength) {
    rv = WaitOutput(toSendLength);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

nsresult ovBinaryPacketProtocol::WaitInput(PRUint32 aCount) {
  nsCOMPtr<nsIAsyncInputStream> input;
  {
    ovMutexLock lock(mLock);
    input = mInputStream;
  }
  if (!input) return NS_OK;
  return input->AsyncWait(this, 0, aCount, nullptr);
}

nsresult ovBinaryPacketProtocol::WaitOutput(PRUint32 aCount) {
  nsCOMPtr<nsIAsyncOutputStream> output;
  {
    ovMutexLock lock(mLock);
    output = mOutputStream;
  }
  if (!output) return NS_OK;
  return output->AsyncWait(this, 0, aCount, nullptr);
}

// Payloads carry addresses and certificates of peers: only their start, and
// only when the detailed severity is on; callers ask that once and pass no
// payload when it is off.
void ovBinaryPacketProtocol::LogPacket(const char* aWhat, const std::string* aPayload, PRUint32 aLength) {
  if (!aPayload) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "%s binary packet, length=%u", aWhat, unsigned(aLength));
    return;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "%s binary packet, length=%u, content=%s", aWhat, unsigned(aLength),
              OV_DescribeBytes(reinterpret_cast<const unsigned char*>(aPayload->data()), aPayload->size()).c_str());
}

void ovBinaryPacketProtocol::Recycle(std::string&& aBytes) {
  const size_t room = aBytes.capacity();
  // Not after a close: nothing would take it again.
  if (!mTransport || mSpare.size() >= kSpareBuffers || mSpareBytes + room > kSpareBytes) return;
  try {
    mSpare.push_back(std::move(aBytes));
    mSpareBytes += room;
  } catch (const std::bad_alloc&) {
  }
}

NS_IMETHODIMP ovBinaryPacketProtocol::OnInputStreamReady(nsIAsyncInputStream*) {
  nsCOMPtr<ovBinaryPacketProtocol> kungFuDeathGrip(this);
  nsresult rv = HandleInput();
  if (rv == NS_BASE_STREAM_WOULD_BLOCK) {
    rv = WaitInput(0);
    if (NS_FAILED(rv)) CloseWithStatus(rv);
  } else if (NS_FAILED(rv)) {
    CloseWithStatus(rv);
  }
  return NS_OK;
}

NS_IMETHODIMP ovBinaryPacketProtocol::OnOutputStreamReady(nsIAsyncOutputStream*) {
  nsCOMPtr<ovBinaryPacketProtocol> kungFuDeathGrip(this);
  nsresult rv = HandleOutput();
  if (rv == NS_BASE_STREAM_WOULD_BLOCK) {
    rv = WaitOutput(0);
    if (NS_FAILED(rv)) CloseWithStatus(rv);
  } else if (NS_FAILED(rv)) {
    CloseWithStatus(rv);
  }
  return NS_OK;
}

nsresult ovBinaryPacketProtocol::HandleInput() {
  // mInputStream and mInputControl are one object: one reference will do.
  nsRefPtr<ovBufferedAsyncInputStream> input;
  ReceiveState state;
  nsCString expected;
  PRUint32 payloadLength;
  nsIFactory* dictionaries;
  bool ownDictionaries;
  nsRefPtr<PayloadView> view;
  // A whole length already buffered is taken under this hold, with the
  // step to the payload: one hold a length instead of two.
  bool lengthTaken = false;
  PRUint32 takenLength = 0;
  {
    ovMutexLock lock(mLock);
    input = mInputControl;
    state = mReceiveState;
    if (state == kReceiveSignature) expected = mExpectedSignature;
    payloadLength = mPayloadLength;
    // Never reassigned after Init, and held until we are destroyed.
    dictionaries = mDictionaryFactory;
    ownDictionaries = mOwnDictionaries;
    if (state == kReceivePayload && !ownDictionaries) view = std::move(mPayloadView);
    unsigned char bytes[4];
    if (state == kReceiveLength && input && input->TakeBuffered(reinterpret_cast<char*>(bytes), 4)) {
      lengthTaken = true;
      takenLength = (PRUint32(bytes[0]) << 24) | (PRUint32(bytes[1]) << 16) | (PRUint32(bytes[2]) << 8) | bytes[3];
      if (takenLength <= OV_BINARY_PACKET_MAX_LENGTH) {
        mReceiveState = kReceivePayload;
        mPayloadLength = takenLength;
      }
    }
  }
  if (!input) return NS_OK;
  if (lengthTaken) {
    // Checked before the buffer for it is made: a peer must not make us
    // allocate up to 4 GiB.
    NS_ENSURE_TRUE_LOGGED(takenLength <= OV_BINARY_PACKET_MAX_LENGTH, "length <= OV_BINARY_PACKET_MAX_LENGTH",
                          OV_ERROR_NETWORK_PACKET_TOO_LARGE);
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Received packet length %u", unsigned(takenLength));
    return WaitPayload(input, takenLength);
  }
  switch (state) {
    case kReceiveSignature: {
      PRUint32 length = expected.Length();
      std::unique_ptr<char[]> buffer(new (std::nothrow) char[length + 1]);
      NS_ENSURE_TRUE(buffer, NS_ERROR_OUT_OF_MEMORY);
      PRUint32 read = 0;
      nsresult rv = input->Read(buffer.get(), length, &read);
      if (rv == NS_BASE_STREAM_WOULD_BLOCK) return rv;
      NS_ENSURE_SUCCESS(rv, rv);
      if (read == 0) return NS_BASE_STREAM_CLOSED;
      NS_ENSURE_TRUE_LOGGED(read == length, "r == signatureLength", OV_ERROR_NETWORK_SIGNATURE_MISMATCH);
      NS_ENSURE_TRUE_LOGGED(memcmp(buffer.get(), expected.get(), length) == 0, "compare",
                            OV_ERROR_NETWORK_SIGNATURE_MISMATCH);
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Received signature %s", expected.get());
      nsCOMPtr<ovIBinaryPacketProtocolListener> listener;
      {
        ovMutexLock lock(mLock);
        if (mReceiveState != kReceiveSignature) return NS_OK;
        mReceiveState = kReceiveReady;
        listener = mListener;
      }
      if (listener) {
        rv = listener->OnSignatureReceived(this);
        NS_ENSURE_SUCCESS(rv, rv);
      }
      ovMutexLock lock(mLock);
      mExpectedSignature.Truncate();
      return NS_OK;
    }
    case kReceiveLength: {
      unsigned char bytes[4];
      PRUint32 read = 0;
      nsresult rv = input->Read(reinterpret_cast<char*>(bytes), 4, &read);
      if (rv == NS_BASE_STREAM_WOULD_BLOCK) return rv;
      NS_ENSURE_SUCCESS(rv, rv);
      if (read == 0) return NS_BASE_STREAM_CLOSED;
      NS_ENSURE_TRUE_LOGGED(read == 4, "r == 4", NS_ERROR_UNEXPECTED);
      PRUint32 length = (PRUint32(bytes[0]) << 24) | (PRUint32(bytes[1]) << 16) | (PRUint32(bytes[2]) << 8) | bytes[3];
      // Checked before the buffer for it is made: a peer must not make us
      // allocate up to 4 GiB.
      NS_ENSURE_TRUE_LOGGED(length <= OV_BINARY_PACKET_MAX_LENGTH, "length <= OV_BINARY_PACKET_MAX_LENGTH",
                            OV_ERROR_NETWORK_PACKET_TOO_LARGE);
      {
        ovMutexLock lock(mLock);
        if (mReceiveState != kReceiveLength) return NS_OK;
        mReceiveState = kReceivePayload;
        mPayloadLength = length;
      }
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Received packet length %u", unsigned(length));
      return WaitPayload(input, length);
    }
    case kReceivePayload: {
      const PRUint32 length = payloadLength;
      nsCOMPtr<ovIBencodedDictionary> packet;
      nsresult rv = LoadPayload(input, length, dictionaries, ownDictionaries, view, packet);
      NS_ENSURE_SUCCESS(rv, rv);
      nsCOMPtr<ovIBinaryPacketProtocolListener> listener;
      {
        ovMutexLock lock(mLock);
        if (view && !mPayloadView) mPayloadView = std::move(view);
        if (mReceiveState != kReceivePayload) return NS_OK;
        mReceiveState = kReceiveReady;
        listener = mListener;
      }
      if (OV_LOG_ENABLED(OV_LOG_MODULE, OV_LOG_BONE)) {
        std::string again;
        if (NS_SUCCEEDED(OV_BencodedDictionarySerializeInto(packet, again))) LogPacket("Received", &again, length);
        else LogPacket("Received", nullptr, length);
      } else {
        LogPacket("Received", nullptr, length);
      }
      if (listener) return listener->OnPacketReceived(this, packet);
      return NS_OK;
    }
    case kReceiveClosed:
    case kReceiveReady:
      break;
  }
  return NS_OK;
}

nsresult ovBinaryPacketProtocol::WaitPayload(ovBufferedAsyncInputStream* aInput, PRUint32 aLength) {
  // A wait for no bytes would wait for the socket: an empty payload is
  // judged now, not once the peer sends something more.
  if (aLength == 0) return HandleInput();
  return aInput->AsyncWait(this, 0, aLength, nullptr);
}

namespace {

struct LentPayload {
  ovBencodedDictionaryMutable* mDictionary;
  nsresult mResult;
};

// Parses the lent bytes, which are the whole payload, and takes them all:
// a payload that fails to load is not read again.
nsresult LoadLentPayload(nsIInputStream*, void* aClosure, const char* aFromSegment, PRUint32, PRUint32 aCount,
                         PRUint32* aWriteCount) {
  auto* lent = static_cast<LentPayload*>(aClosure);
  lent->mResult = lent->mDictionary->LoadBytes(aFromSegment, aCount);
  *aWriteCount = aCount;
  return NS_OK;
}

}  // namespace

nsresult ovBinaryPacketProtocol::LoadPayload(ovBufferedAsyncInputStream* aInput, PRUint32 aLength,
                                             nsIFactory* aDictionaries, bool aOwnDictionaries,
                                             nsRefPtr<PayloadView>& aView, nsCOMPtr<ovIBencodedDictionary>& aPacket) {
  NS_ENSURE_TRUE(aDictionaries, NS_ERROR_NOT_INITIALIZED);
  PRUint32 held = 0;
  aInput->Available(&held);
  const PRUint32 count = std::min(aLength, held);
  if (aOwnDictionaries) {
    // Made as the factory makes it, without the lookup and the interface
    // queries; parsed where the stream buffered it.
    nsRefPtr<ovBencodedDictionaryMutable> dictionary = new (std::nothrow) ovBencodedDictionaryMutable();
    NS_ENSURE_TRUE(dictionary, NS_ERROR_OUT_OF_MEMORY);
    LentPayload lent{dictionary, NS_ERROR_FILE_CORRUPTED};
    if (count == 0) {
      lent.mResult = dictionary->LoadBytes(nullptr, 0);
    } else {
      PRUint32 taken = 0;
      nsresult rv = aInput->LendUnread(nullptr, LoadLentPayload, &lent, count, &taken);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    NS_ENSURE_SUCCESS(lent.mResult, lent.mResult);
    aPacket = static_cast<ovIBencodedDictionary*>(dictionary.get());
    return NS_OK;
  }
  nsCOMPtr<ovIBencodedDictionaryMutable> dictionary;
  nsresult rv =
      aDictionaries->CreateInstance(nullptr, NS_GET_IID(ovIBencodedDictionaryMutable), getter_AddRefs(dictionary));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(dictionary, NS_ERROR_UNEXPECTED);
  // The loader reads on to the end of its stream, so it gets a view of
  // just this payload: read in place, never into the next packet.
  if (!aView || !aView->HeldOnlyByOwner()) {
    aView = new (std::nothrow) PayloadView();
    NS_ENSURE_TRUE(aView, NS_ERROR_OUT_OF_MEMORY);
  }
  aView->Reset(aInput, count);
  rv = dictionary->Load(aView);
  aView->Detach();
  NS_ENSURE_SUCCESS(rv, rv);
  aPacket = do_QueryInterface(dictionary, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovBinaryPacketProtocol::StartReceiving() {
  nsCOMPtr<nsIAsyncInputStream> input;
  {
    ovMutexLock lock(mLock);
    if (mReceiveState != kReceiveReady) return NS_ERROR_FAILURE;
    mReceiveState = kReceiveLength;
    input = mInputStream;
  }
  // Closed meanwhile: nothing to wait for.
  if (!input) return NS_OK;
  return input->AsyncWait(this, 0, 4, nullptr);
}

NS_IMETHODIMP ovBinaryPacketProtocol::SendPacket(ovIBencodedDictionary* aPacket) {
  NS_ENSURE_TRUE(aPacket, NS_ERROR_NULL_POINTER);
  std::string bytes;
  {
    ovMutexLock lock(mLock);
    if (!mSpare.empty()) {
      bytes = std::move(mSpare.back());
      mSpare.pop_back();
      mSpareBytes -= bytes.capacity();
    }
  }
  nsresult rv = OV_BencodedDictionarySerializeInto(aPacket, bytes);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(bytes.size() <= OV_BINARY_PACKET_MAX_LENGTH, "length <= OV_BINARY_PACKET_MAX_LENGTH",
                        OV_ERROR_NETWORK_PACKET_TOO_LARGE);
  PRUint32 length = PRUint32(bytes.size());
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE(mTransport, OV_ERROR_NETWORK_NOT_RUNNING);
    try {
      mQueue.push_back(std::move(bytes));
    } catch (const std::bad_alloc&) {
      return NS_ERROR_OUT_OF_MEMORY;
    }
    if (mSendState != kSendIdle) return NS_OK;
    mSendState = kSendPacket;
  }
  return WaitOutput(length + 4);
}

nsresult ovBinaryPacketProtocol::CloseCheck() {
  {
    ovMutexLock lock(mLock);
    if (!mCloseRequested) return NS_OK;
    mListener = nullptr;
    mSendState = kSendClosing;
  }
  return WaitOutput(0);
}

// Packets that leave the buffer whole at once are followed by the next one
// in this loop; the poll is asked only when the socket holds a packet back.
nsresult ovBinaryPacketProtocol::HandleOutput() {
  // mOutputStream and mOutputControl are one object, taken once per run: a
  // close in between leaves state 0, which ends the loop.
  nsCOMPtr<ovBufferedAsyncOutputStream> control;
  // The next packet, taken out of the queue with the step after the last
  // write (send state 4 again): one hold of the lock a packet.
  std::string inHand;
  bool haveInHand = false;
  for (;;) {
    SendState state;
    std::string packet;
    bool empty = false;
    // Of a packet or the signature that has left: is a packet queued, its
    // length, the listener.
    bool queued = false;
    PRUint32 next = 0;
    nsCOMPtr<ovIBinaryPacketProtocolListener> listener;
    if (haveInHand) {
      haveInHand = false;
      // Closed with a status while the listener was told of the last one.
      if (mClosedForSending.load(std::memory_order_acquire)) return NS_OK;
      state = kSendPacket;
      packet = std::move(inHand);
    } else {
      // The steps that start under the lock do so under this hold.
      ovMutexLock lock(mLock);
      if (!control) control = mOutputControl;
      state = mSendState;
      if (state == kSendPacket) {
        empty = mQueue.empty();
        if (empty) {
          mSendState = kSendIdle;
        } else {
          packet = std::move(mQueue.front());
          mQueue.pop_front();
        }
      } else if (state == kSendPacketLeaving || state == kSendSignatureLeaving) {
        queued = !mQueue.empty();
        mSendState = queued ? kSendPacket : kSendIdle;
        if (queued) next = PRUint32(mQueue.front().size());
        listener = mListener;
      }
    }
    if (!control) return NS_OK;
    nsIAsyncOutputStream* output = control;
    switch (state) {
      case kSendSignature: {
        nsCString signature;
        {
          ovMutexLock lock(mLock);
          signature = mSignatureToSend;
        }
        PRUint32 written = 0;
        nsresult rv = output->Write(signature.get(), signature.Length(), &written);
        if (rv == NS_BASE_STREAM_WOULD_BLOCK) return rv;
        NS_ENSURE_SUCCESS(rv, rv);
        NS_ENSURE_TRUE(written == signature.Length(), NS_ERROR_UNEXPECTED);
        {
          ovMutexLock lock(mLock);
          mSignatureToSend.Truncate();
          mSendState = kSendSignatureLeaving;
        }
        return WaitOutput(0);
      }
      case kSendSignatureLeaving: {
        if (listener) {
          nsresult rv = listener->OnSignatureSent(this);
          NS_ENSURE_SUCCESS(rv, rv);
        }
        if (queued) return WaitOutput(next + 4);
        return CloseCheck();
      }
      case kSendIdle:
        return CloseCheck();
      case kSendPacket: {
        if (empty) return NS_OK;
        PRUint32 length = PRUint32(packet.size());
        const unsigned char header[4] = {
            static_cast<unsigned char>(length >> 24), static_cast<unsigned char>(length >> 16),
            static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
        // Length and payload reach the transport together.
        nsresult rv = control->HoldWrites();
        NS_ENSURE_SUCCESS(rv, rv);
        PRUint32 written = 0;
        rv = output->Write(reinterpret_cast<const char*>(header), 4, &written);
        NS_ENSURE_SUCCESS(rv, rv);
        NS_ENSURE_TRUE(written == 4, NS_ERROR_UNEXPECTED);
        rv = output->Write(packet.data(), length, &written);
        NS_ENSURE_SUCCESS(rv, rv);
        NS_ENSURE_TRUE(written == length, NS_ERROR_UNEXPECTED);
        rv = control->ReleaseWrites();
        NS_ENSURE_SUCCESS(rv, rv);
        LogPacket("Sending", OV_LOG_ENABLED(OV_LOG_MODULE, OV_LOG_BONE) ? &packet : nullptr, length);
        // All of it went into the socket: it has left, no poll needed to
        // see so, and the step after it (state 5) runs in the same hold.
        const bool left = control->TakeNextUnit(0);
        bool closing;
        {
          ovMutexLock lock(mLock);
          if (mSendState != kSendPacket) return NS_OK;
          closing = mCloseRequested;
          Recycle(std::move(packet));
          if (closing || !left) {
            mSendState = kSendPacketLeaving;
          } else {
            queued = !mQueue.empty();
            listener = mListener;
            if (queued) {
              inHand = std::move(mQueue.front());
              mQueue.pop_front();
              haveInHand = true;
            } else {
              mSendState = kSendIdle;
            }
          }
        }
        if (closing || !left) {
          rv = WaitOutput(0);
          NS_ENSURE_SUCCESS(rv, rv);
          return CloseCheck();
        }
        OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Sent binary packet");
        if (listener) {
          rv = listener->OnPacketSent(this);
          NS_ENSURE_SUCCESS(rv, rv);
        }
        if (!haveInHand) return CloseCheck();
        next = PRUint32(inHand.size());
        if (control->TakeNextUnit(next + 4)) continue;
        // Not writable at once after all: it waits at the head of the queue.
        haveInHand = false;
        {
          ovMutexLock lock(mLock);
          if (mSendState != kSendPacket) return NS_OK;
          try {
            mQueue.push_front(std::move(inHand));
          } catch (const std::bad_alloc&) {
            return NS_ERROR_OUT_OF_MEMORY;
          }
        }
        return WaitOutput(next + 4);
      }
      case kSendPacketLeaving: {
        OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Sent binary packet");
        if (listener) {
          nsresult rv = listener->OnPacketSent(this);
          NS_ENSURE_SUCCESS(rv, rv);
        }
        if (queued) {
          if (control->TakeNextUnit(next + 4)) continue;
          return WaitOutput(next + 4);
        }
        return CloseCheck();
      }
      case kSendClosing:
        CloseWithStatus(NS_OK);
        return NS_OK;
      case kSendClosed:
        break;
    }
    return NS_OK;
  }
}

NS_IMETHODIMP ovBinaryPacketProtocol::Close() {
  {
    ovMutexLock lock(mLock);
    if (!mTransport || mCloseRequested) return NS_OK;
    mCloseRequested = true;
    if (mSendState != kSendIdle) return NS_OK;
    mListener = nullptr;
  }
  if (NS_FAILED(WaitOutput(0))) CloseWithStatus(NS_OK);
  return NS_OK;
}

void ovBinaryPacketProtocol::CloseWithStatus(nsresult aStatus) {
  nsCOMPtr<ovIBinaryPacketProtocolListener> listener;
  nsCOMPtr<nsIAsyncInputStream> input;
  nsCOMPtr<nsIAsyncOutputStream> output;
  {
    ovMutexLock lock(mLock);
    if (!mTransport) return;
    mTransport = nullptr;
    mClosedForSending.store(true, std::memory_order_release);
    listener = std::move(mListener);
    mReceiveState = kReceiveClosed;
    mSendState = kSendClosed;
    mQueue.clear();
    mSpare.clear();
    mSpareBytes = 0;
    input = std::move(mInputStream);
    mInputControl = nullptr;
    output = std::move(mOutputStream);
    mOutputControl = nullptr;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Close with status %x", unsigned(aStatus));
  if (listener) listener->OnClose(this, aStatus);
  if (input) input->Close();
  if (output) output->Close();
}
