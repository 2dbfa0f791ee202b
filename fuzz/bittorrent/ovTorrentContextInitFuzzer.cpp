// Torrent descriptions from anywhere into a torrent context's Init: either
// .torrent bytes through the metainfo reader, or (input starting "TI") the
// fields a stored TorrentInfo gives the context: piece length, total size,
// a deviation of the piece-hash length from 20 per piece, the tracker
// kind. Init refuses what the engine's limits refuse before it asks for a
// resource or makes a map of it; what the metainfo reader took, Init takes
// past its checks too. No database here: a description that passes goes
// on to its resource step and stops there.
#include <cstring>
#include <string>
#include <vector>

#include "ClientTestSupport.h"
#include "ContextDouble.h"
#include "ResourceFuzzSupport.h"
#include "bittorrent/src/ovBTBinaryData.h"
#include "bittorrent/src/ovBitTorrentClient.h"
#include "bittorrent/src/ovTorrentContext.h"
#include "bittorrent/src/ovTorrentFile.h"
#include "fuzz/bittorrent/BTFuzzSupport.h"
#include "nsIEventQueueService.h"
#include "nsIStringInputStream.h"
#include "ovBTErrors.h"
#include "ovITimer.h"
#include "plevent.h"

using btfuzz::Check;

namespace {

// Keeps what is planned and never fires it; the events are let go after
// each input (they hold their contexts).
class KeptTimer final : public ovITimer {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD PostEventDelayed(PRUint32, nsIEventQueue*, PLEvent* aEvent, ovITimerHandle**) override {
    mEvents.push_back(aEvent);
    return NS_OK;
  }
  NS_IMETHOD ScheduleOnTimer(PRUint32, nsIEventQueue*, ovITimerCallback*, ovITimerHandle**) override { return NS_OK; }
  NS_IMETHOD ScheduleOnTimerWithName(PRUint32, nsIEventQueue*, ovITimerCallback*, const char*, nsISupports*,
                                     ovITimerHandle**) override {
    return NS_OK;
  }
  NS_IMETHOD Stop() override { return NS_OK; }
  void DropAll() {
    for (PLEvent* event : mEvents) PL_DestroyEvent(event);
    mEvents.clear();
  }

 private:
  ~KeptTimer() = default;
  std::vector<PLEvent*> mEvents;
};
NS_IMPL_ISUPPORTS(KeptTimer, ovITimer)

// A TorrentInfo as the context reads it; the hash bytes are made only when
// they are few enough to be a torrent's at all.
class Description final : public ovITorrentFile {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD EnumerateFiles(ovITorrentFileCallback*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetName(nsACString& aName) override {
    aName.AssignLiteral("fuzzed");
    return NS_OK;
  }
  NS_IMETHOD GetTrackerURL(nsACString& aURL) override {
    aURL.Assign(mProduct ? "" : "http://tracker.invalid/announce");
    return NS_OK;
  }
  NS_IMETHOD GetTotalSize(PRInt64* aTotal) override {
    *aTotal = mTotal;
    return NS_OK;
  }
  NS_IMETHOD GetTotalFiles(PRUint32* aFiles) override {
    *aFiles = 1;
    return NS_OK;
  }
  NS_IMETHOD GetPieceLength(PRUint32* aLength) override {
    *aLength = mPieceLength;
    return NS_OK;
  }
  NS_IMETHOD GetInfoHash(ovIBTBinaryData** aHash) override {
    static const PRUint8 kHash[20] = {1, 2, 3};
    return ovBTBinaryData::Create(kHash, sizeof(kHash), aHash);
  }
  NS_IMETHOD GetPieces(ovIBTBinaryData** aPieces) override {
    std::string bytes(mHashBytes, '\x5a');
    return ovBTBinaryData::Create(reinterpret_cast<const PRUint8*>(bytes.data()), PRUint32(bytes.size()), aPieces);
  }
  NS_IMETHOD GetOvelandiTracker(PRBool* aProduct) override {
    *aProduct = mProduct ? PR_TRUE : PR_FALSE;
    return NS_OK;
  }
  NS_IMETHOD GetPieceHash(PRUint32, ovIBTBinaryData**) override { return NS_ERROR_NOT_IMPLEMENTED; }

  PRUint32 mPieceLength = 0;
  PRInt64 mTotal = 0;
  PRUint32 mHashBytes = 0;
  bool mProduct = false;

 private:
  ~Description() = default;
};
NS_IMPL_ISUPPORTS(Description, ovITorrentFile)

struct World {
  nsRefPtr<KeptTimer> mTimer;
  nsRefPtr<ovBitTorrentClient> mClient;
};

World& Start() {
  static World* sWorld = [] {
    btfuzz::StartPlatform();
    auto* world = new World();
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    Check(queues && NS_SUCCEEDED(queues->CreateThreadEventQueue()));
    nsCOMPtr<nsIEventQueue> queue;
    Check(NS_SUCCEEDED(queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(queue))));
    world->mTimer = new KeptTimer();
    resfuzz::RegisterObject(OV_TIMER_CONTRACTID, static_cast<ovITimer*>(world->mTimer.get()));
    nsRefPtr<sessiontest::ContextDouble> network = new sessiontest::ContextDouble(queue);
    network->mProtocolServer = new bttest::RecordingServer();
    world->mClient = new ovBitTorrentClient();
    Check(NS_SUCCEEDED(world->mClient->Init(network)));
    return world;
  }();
  return *sWorld;
}

// The engine's limits, stated apart from the code that applies them.
bool WithinLimits(PRUint32 aPieceLength, PRInt64 aTotal, PRUint64 aHashBytes) {
  if (aPieceLength == 0 || aPieceLength > (64u << 20) || aTotal <= 0) return false;
  const PRUint64 pieces = (PRUint64(aTotal) + aPieceLength - 1) / aPieceLength;
  return pieces <= (PRUint64(1) << 21) && aHashBytes == pieces * 20;
}

template <class T>
T Read(const uint8_t* aData, size_t aOffset) {
  T value;
  memcpy(&value, aData + aOffset, sizeof(T));
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  World& world = Start();
  if (aSize > (1u << 20)) return 0;
  nsRefPtr<ovTorrentContext> context = new ovTorrentContext();
  if (aSize >= 15 && memcmp(aData, "TI", 2) == 0) {
    nsRefPtr<Description> description = new Description();
    description->mPieceLength = Read<PRUint32>(aData, 2);
    description->mTotal = Read<PRInt64>(aData, 6);
    const PRInt8 deviation = PRInt8(aData[14]);
    description->mProduct = aSize > 15 && (aData[15] & 1);
    PRUint64 pieces = 0;
    if (description->mPieceLength > 0 && description->mTotal > 0)
      pieces = (PRUint64(description->mTotal) + description->mPieceLength - 1) / description->mPieceLength;
    // Beyond 2^21 pieces any length is wrong; keep it small.
    const PRInt64 hashBytes = pieces <= (PRUint64(1) << 21) + 1 ? PRInt64(pieces * 20) + deviation : 20;
    description->mHashBytes = PRUint32(hashBytes < 0 ? 0 : hashBytes);
    const bool within = WithinLimits(description->mPieceLength, description->mTotal, description->mHashBytes);
    nsresult rv = context->Init(description, world.mClient);
    if (description->mPieceLength == 0) {
      Check(rv == NS_ERROR_FAILURE);
    } else if (!within) {
      Check(rv == OV_ERROR_BT_BAD_DATA);
    } else {
      // Past the checks: stopped by the missing resource store, never by
      // a limit.
      Check(rv != OV_ERROR_BT_BAD_DATA && NS_FAILED(rv));
    }
  } else {
    nsCOMPtr<nsIInputStream> stream;
    if (NS_FAILED(NS_NewByteInputStream(getter_AddRefs(stream), reinterpret_cast<const char*>(aData), PRInt32(aSize),
                                        NS_ASSIGNMENT_COPY)))
      return 0;
    nsRefPtr<ovTorrentFile> torrent = new ovTorrentFile();
    if (NS_SUCCEEDED(torrent->Init(stream))) {
      nsresult rv = context->Init(torrent, world.mClient);
      Check(rv != OV_ERROR_BT_BAD_DATA && rv != NS_ERROR_FAILURE && NS_FAILED(rv));
    } else {
      Check(context->Init(torrent, world.mClient) != NS_OK);
    }
  }
  context->Close();
  context->InternalClose();
  context = nullptr;
  world.mTimer->DropAll();
  return 0;
}
