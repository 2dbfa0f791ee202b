// The client of one hub's host information resolver protocol (see
// ovIHostInfoResolver.h). mLock guards the listener, the protocol, the
// flag and the table of outstanding requests; packets arrive on the
// socket thread, Query/Upload/Close come from any thread. Answers are
// taken only for what this client asked and has not been answered yet:
// a hub cannot make it cache, or delete, the structure of a name nobody
// asked it for.
#ifndef OV_NETWORK_CORE_SRC_OVHOSTINFOSERVICERESOLVERCLIENT_H_
#define OV_NETWORK_CORE_SRC_OVHOSTINFOSERVICERESOLVERCLIENT_H_

#include <map>
#include <string>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovIBinaryPacketProtocol.h"
#include "ovIHostInfoResolver.h"

class ovIBencodedDictionary;

class ovHostInfoServiceResolverClient final : public ovIHostInfoResolver, public ovIBinaryPacketProtocolListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIHOSTINFORESOLVER
  OV_DECL_OVIBINARYPACKETPROTOCOLLISTENER

  ovHostInfoServiceResolverClient() = default;

  // One received packet; the result is only for the caller's log.
  nsresult ParsePacket(ovIBencodedDictionary* aPacket);
  // The same with aListener told instead of the client's own.
  nsresult ParsePacketFor(ovIHostInfoResolverListener* aListener, ovIBencodedDictionary* aPacket);
  // Counts one more query for aPeer as sent; its answer will be taken.
  void ExpectAnswer(const char* aPeer);

 private:
  ~ovHostInfoServiceResolverClient() = default;
  nsresult Send(ovIBencodedDictionary* aPacket);
  nsresult ParseQueryAnswer(ovIHostInfoResolverListener* aListener, ovIBencodedDictionary* aPacket);
  nsresult ParseStoreAnswer(ovIHostInfoResolverListener* aListener, ovIBencodedDictionary* aPacket);
  // Takes one outstanding query for aPeer; false when none is.
  bool TakeOutstanding(const std::string& aPeer);
  void HandleClose();

  ovMutex mLock;
  bool mInitialized OV_GUARDED_BY(mLock) = false;
  nsCString mName OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIHostInfoResolverListener> mCallback OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIBinaryPacketProtocol> mProtocol OV_GUARDED_BY(mLock);
  // Queries sent and not answered yet, by name, and uploads likewise.
  std::map<std::string, int> mOutstanding OV_GUARDED_BY(mLock);
  int mUploads OV_GUARDED_BY(mLock) = 0;
};

#endif  // OV_NETWORK_CORE_SRC_OVHOSTINFOSERVICERESOLVERCLIENT_H_
