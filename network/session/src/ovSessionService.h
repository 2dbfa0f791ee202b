// The session table of one network context (see ovISessionService.h).
#ifndef OV_NETWORK_SESSION_SRC_OVSESSIONSERVICE_H_
#define OV_NETWORK_SESSION_SRC_OVSESSIONSERVICE_H_

#include <map>
#include <string>
#include <vector>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "ovINetworkContext.h"
#include "ovISessionService.h"

class ovSession;

// Reference counted with a private destructor, so an instance must live on the heap and goes away
// with its last reference. The table, factory, context and listeners share one lock, so a method
// that reads or changes them must hold mLock.
class ovSessionService final : public ovISessionService, public ovISessionAcceptor {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVISESSIONLISTENER
  NS_IMETHOD GetSessionCount(PRUint32* aResult) override;
  NS_IMETHOD Init(ovINetworkContext* aContext) override;
  NS_IMETHOD Shutdown() override;
  NS_IMETHOD SetXmlProtocolFactory(ovIXmlProtocolFactory* aFactory) override;
  NS_IMETHOD GetSession(const nsACString& aPeerId, ovISession** aResult) override;
  NS_IMETHOD FindSession(const nsACString& aPeerId, ovISession** aResult) override;
  NS_IMETHOD CloseAllSessions() override;
  NS_IMETHOD AddSessionListener(ovISessionListener* aListener) override;
  NS_IMETHOD RemoveSessionListener(ovISessionListener* aListener) override;
  OV_DECL_OVISESSIONACCEPTOR

  ovSessionService() = default;

 private:
  ~ovSessionService() = default;
  // The caller must already hold mLock, as the annotation demands, so that the lookup and the
  // caller's next step can share one locked section.
  nsresult UsableLookup(const std::string& aPeerId, ovISession** aResult) OV_REQUIRES(mLock);

  ovMutex mLock;
  std::map<std::string, nsCOMPtr<ovISession>> mSessions OV_GUARDED_BY(mLock);  // the sessions, not referents
  nsCOMPtr<ovIXmlProtocolFactory> mFactory OV_GUARDED_BY(mLock);
  nsCOMPtr<ovINetworkContext> mContext OV_GUARDED_BY(mLock);
  // Strong references: a listener stays alive until it is taken out of the vector, even if its
  // owner has let go.
  std::vector<nsCOMPtr<ovISessionListener>> mListeners OV_GUARDED_BY(mLock);
};

#endif  // OV_NETWORK_SESSION_SRC_OVSESSIONSERVICE_H_
