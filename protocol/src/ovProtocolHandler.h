// The handler of the "ovelandi" scheme (see ovIProtocolHandler.h).
#ifndef OV_PROTOCOL_SRC_OVPROTOCOLHANDLER_H_
#define OV_PROTOCOL_SRC_OVPROTOCOLHANDLER_H_

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "ovINetworkContext.h"
#include "ovIProtocolHandler.h"

class ovIResource;
class ovIURI;

class ovProtocolHandler final : public ovIProtocolHandler {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIPROTOCOLHANDLER
  OV_DECL_OVIPROTOCOLHANDLER

  ovProtocolHandler() = default;

  // A thumbnail's "width" or "height": a decimal number of at most 32
  // bits, nothing else.
  static bool ParseDimension(const nsACString& aText, PRUint32* aResult);

 private:
  ~ovProtocolHandler() = default;

  nsresult NewStatusChannel(nsIChannel** aResult);
  nsresult NewThumbnailChannel(nsIURI* aURI, ovIURI* aProductURI, nsIChannel** aResult);
  nsresult NewPropertyChannel(nsIURI* aURI, ovIResource* aResource, const nsACString& aName, nsIChannel** aResult);
  nsresult NewXmlChannel(nsIURI* aURI, ovIResource* aResource, nsIChannel** aResult);
  nsresult NewLoadChannel(nsIURI* aURI, ovIResource* aResource, const nsACString& aKind, nsIChannel** aResult);

  ovMutex mLock;
  nsCOMPtr<ovINetworkContext> mNetworkContext OV_GUARDED_BY(mLock);
};

#endif  // OV_PROTOCOL_SRC_OVPROTOCOLHANDLER_H_
