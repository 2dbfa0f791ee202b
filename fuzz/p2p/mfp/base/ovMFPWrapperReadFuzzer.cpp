// The socket wrapper's read path over a scripted engine. The input is a
// run of steps: queue an engine answer (a message of any length up to
// beyond the largest, an over-long length claim, -1, -2, -3), set what the
// engine says is readable, let the loop report the flow readable (or the
// wrapper answer the wait at once), read or peek any count, ask Available.
// Checked after every step: the engine is read only after a readable
// notice, once per notice, never with more room than the buffer it is given; a read
// returns bytes of one message, in order, what the engine gave and nothing
// else; -1 is NS_ERROR_NET_RESET; Available is the buffered rest plus the
// engine's readable bytes. At the end the buffered rest is read out and
// the reader holds exactly what the engine gave.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "MFPFakeEngine.h"
#include "NetworkPlatform.h"
#include "nsIEventQueue.h"
#include "nsIEventQueueService.h"
#include "nsISupportsImpl.h"
#include "nsServiceManagerUtils.h"

namespace {

using mfpbase::FakeFlowEngine;

void Check(bool aHolds) {
  if (!aHolds) abort();
}

class Notices final : public ovISocketWrapperListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnPollEvent(PRUint32 aFlags, ovISocketWrapper*) override {
    last = aFlags;
    ++count;
    return NS_OK;
  }
  PRUint32 last = 0;
  int count = 0;

 private:
  ~Notices() = default;
};
NS_IMPL_ISUPPORTS(Notices, ovISocketWrapperListener)

struct World {
  World() {
    ovtest::StartNetworkPlatform();
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    Check(queues != nullptr);
    queues->CreateThreadEventQueue();
    queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(queue));
    Check(queue != nullptr);
  }
  nsCOMPtr<nsIEventQueue> queue;
  FakeFlowEngine engine;
};

// What the reader has seen, against what the engine gave.
struct Reader {
  std::string got;
  bool reported = false;  // a readable notice no engine read has used
  size_t Given(const FakeFlowEngine& aEngine) const { return aEngine.GivenBytes().size(); }
  // Bytes the wrapper holds: given but not read yet (always the rest of
  // the last message).
  size_t Buffered(const FakeFlowEngine& aEngine) const { return Given(aEngine) - got.size(); }
};

// The message holding byte aAt of what the engine gave, and where it ends.
size_t MessageEnd(const FakeFlowEngine& aEngine, size_t aAt) {
  size_t end = 0;
  for (const std::string& message : aEngine.Given()) {
    end += message.size();
    if (aAt < end) return end;
  }
  return end;
}

void ReadStep(World& aWorld, Reader& aReader, ovMFPSocketWrapper* aWrapper, PRUint32 aCount, bool aPeek) {
  FakeFlowEngine& engine = aWorld.engine;
  size_t readsBefore = engine.Reads().size();
  size_t buffered = aReader.Buffered(engine);
  // Exactly the count asked for, so a copy past it is an overflow.
  std::unique_ptr<char[]> buffer(new char[aCount]);
  PRUint32 read = 0;
  nsresult rv = aPeek ? aWrapper->Peek(buffer.get(), aCount, &read) : aWrapper->Read(buffer.get(), aCount, &read);
  size_t reads = engine.Reads().size() - readsBefore;
  Check(engine.Violations() == 0);
  if (buffered > 0) {
    // Served from the buffer: no engine read, bytes of the held message.
    Check(reads == 0 && rv == NS_OK && read == std::min<size_t>(aCount, buffered));
  } else if (!aReader.reported) {
    Check(reads == 0 && rv == NS_BASE_STREAM_WOULD_BLOCK);
    return;
  } else {
    // One engine read per report, into the reader's buffer only when a
    // whole message fits it.
    Check(reads == 1);
    aReader.reported = false;
    const FakeFlowEngine::ReadCall& call = engine.Reads().back();
    Check(call.buffer != buffer.get() || (!aPeek && call.capacity <= int(aCount)));
    if (call.answer == MFP_failed) {
      Check(rv == NS_ERROR_NET_RESET);
    } else if (call.answer == MFP_read_end) {
      Check(rv == NS_BASE_STREAM_CLOSED);
    } else if (call.answer == MFP_read_nothing || aReader.Buffered(engine) == 0) {
      // Nothing waiting, or an empty message: no bytes and no close.
      Check(rv == NS_BASE_STREAM_WOULD_BLOCK);
    } else {
      Check(call.answer >= 0 && rv == NS_OK && read > 0 && read <= aCount);
    }
    if (rv != NS_OK) return;
  }
  size_t at = aReader.got.size();
  Check(at + read <= MessageEnd(engine, at));
  Check(engine.GivenBytes().compare(at, read, buffer.get(), read) == 0);
  if (!aPeek) aReader.got.append(buffer.get(), read);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  static World* sWorld = new World();
  if (aSize > 8192) return 0;
  FakeFlowEngine& engine = sWorld->engine;
  engine.Reset();
  nsRefPtr<mfpbase::FakePollingLoop> loop = new mfpbase::FakePollingLoop();
  nsCOMPtr<ovIMFPService> service = new mfpbase::FakeEngineService(engine.Instance(), loop);
  nsRefPtr<ovMFPSocketWrapper> wrapper;
  Check(ovMFPSocketWrapper::CreateWrapper(9, OV_MFPWRAPPER_FLOW, service, sWorld->queue, getter_AddRefs(wrapper),
                                          engine.Calls()) == NS_OK);
  nsRefPtr<Notices> notices = new Notices();
  Reader reader;
  int readable = 0;
  FuzzedDataProvider input(aData, aSize);
  while (input.remaining_bytes() > 0) {
    switch (input.ConsumeIntegralInRange<int>(0, 5)) {
      case 0: {
        int kind = input.ConsumeIntegralInRange<int>(0, 4);
        if (kind == 0) {
          size_t length = input.ConsumeIntegralInRange<size_t>(0, MFP_MAX_MESSAGE + 200);
          engine.QueueMessage(input.ConsumeBytesAsString(length));
        } else if (kind == 1) {
          // Longer than any buffer, answered with its whole length.
          size_t length = input.ConsumeIntegralInRange<size_t>(MFP_MAX_MESSAGE + 1, 4 * MFP_MAX_MESSAGE);
          std::string message = input.ConsumeBytesAsString(length);
          message.resize(length, '\x5a');
          engine.QueueMessage(message, true);
        } else {
          engine.QueueCode(kind == 2 ? MFP_failed : kind == 3 ? MFP_read_end : MFP_read_nothing);
        }
        break;
      }
      case 1:
        readable = input.ConsumeIntegralInRange<int>(-3, 1 << 20);
        engine.SetReadable(readable);
        break;
      case 2: {
        // The transport waits for reading; the loop reports what it polls.
        int before = notices->count;
        Check(wrapper->RequestPoll(notices, PR_TRUE, PR_FALSE) == NS_OK);
        bool atOnce = reader.Buffered(engine) > 0 || reader.reported;
        Check(loop->Registered());
        // Answered at once, the loop is asked only for the exception.
        Check(atOnce ? loop->Waiting() == MFP_POLLEXCEPTION : loop->Waiting() == (MFP_POLLIN | MFP_POLLEXCEPTION));
        if (!atOnce) Check(loop->Fire(wrapper, MFP_POLLIN) == MFP_POLLIN);
        sWorld->queue->ProcessPendingEvents();
        Check(notices->count == before + 1 && notices->last == OV_POLL_READABLE);
        // Every readable notice allows one engine read, also one answered
        // at once for buffered bytes.
        reader.reported = true;
        break;
      }
      case 3:
      case 4:
        ReadStep(*sWorld, reader, wrapper, input.ConsumeIntegralInRange<PRUint32>(1, 2 * MFP_MAX_MESSAGE), false);
        break;
      case 5:
        if (input.ConsumeBool()) {
          ReadStep(*sWorld, reader, wrapper, input.ConsumeIntegralInRange<PRUint32>(1, 2 * MFP_MAX_MESSAGE), true);
        } else {
          PRUint32 count = 0;
          Check(wrapper->Available(&count) == NS_OK);
          Check(count == reader.Buffered(engine) + size_t(readable > 0 ? readable : 0));
        }
        break;
    }
  }
  // The rest held in the wrapper reads out without the engine.
  size_t reads = engine.Reads().size();
  while (reader.Buffered(engine) > 0) ReadStep(*sWorld, reader, wrapper, 7, false);
  Check(engine.Reads().size() == reads);
  Check(reader.got == engine.GivenBytes());
  Check(wrapper->Close() == NS_OK);
  Check(engine.Closed().size() == 1 && engine.Closed()[0] == 9);
  sWorld->queue->ProcessPendingEvents();
  return 0;
}
