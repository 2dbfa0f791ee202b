// Recognises XML streams on the shared port and makes the stream of each
// side (see ovIXmlProtocolFactory in ovIXmlProtocol.h).
#ifndef OV_NETWORK_SESSION_SRC_OVXMPPPROTOCOLFACTORY_H_
#define OV_NETWORK_SESSION_SRC_OVXMPPPROTOCOLFACTORY_H_

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "ovIXmlProtocol.h"

class ovXmppProtocolFactory final : public ovIXmlProtocolFactory {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Recognize(const char* aBytes, PRUint32 aLength, PRUint32* aVerdict) override;
  NS_IMETHOD Accept(ovIProtocolServer* aServer, ovISocketWrapper* aSocketWrapper) override;
  NS_IMETHOD GetProtocolName(nsACString& aName) override;
  OV_DECL_OVIXMLPROTOCOLFACTORY

  ovXmppProtocolFactory() = default;

 private:
  ~ovXmppProtocolFactory() = default;
  ovMutex mLock;
  nsCOMPtr<ovISessionAcceptor> mAcceptor OV_GUARDED_BY(mLock);
};

#endif  // OV_NETWORK_SESSION_SRC_OVXMPPPROTOCOLFACTORY_H_
