// Binding to a hub and testing hubs, for the online service.
// ovIHubTie::TieHub starts a binding; its result comes once, later, as
// OnAsyncResult(tie handle, null, "ovIHubTie.tieHub", status) on the
// listener, on a network thread. A TieHub that fails reports nothing. The
// TCP transport's hub-tie provider, when present, is an ovIHubTie in the
// network context's interface registry.
// ovIHubConnector tests whether one hub answers; its owner hears the result
// once unless Cancel came first.
#ifndef OV_INCLUDE_OVIHUBTIE_H_
#define OV_INCLUDE_OVIHUBTIE_H_

#include "nsISupports.h"
#include "nsString.h"

class ovINetworkContext;
class ovIOperationListener;

#define OV_HUBTIE_OPERATION "ovIHubTie.tieHub"
#define OV_IHUBTIE_IID \
  { 0x49f06259, 0x3fd0, 0x47a5, { 0x93, 0xf7, 0x37, 0x22, 0x05, 0x3a, 0x9a, 0x22 } }
#define OV_IHUBCONNECTOR_IID \
  { 0x99027b11, 0x14ba, 0x4aa9, { 0xae, 0xdd, 0x09, 0x93, 0x89, 0xf7, 0xe8, 0xf9 } }
#define OV_IHUBCONNECTOROWNER_IID \
  { 0x9170fca5, 0x072a, 0x4788, { 0xa1, 0xe3, 0x00, 0xc3, 0xf9, 0x4e, 0x36, 0x49 } }

class ovIHubTie : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IHUBTIE_IID)
  NS_IMETHOD TieHub(ovINetworkContext* aNetworkContext, const char* aHubName, ovIOperationListener* aListener) = 0;
};

#define OV_DECL_OVIHUBTIE \
  NS_IMETHOD TieHub(ovINetworkContext* aNetworkContext, const char* aHubName, ovIOperationListener* aListener) override;

class ovIHubConnector;

// Who started a connector: hears its result.
class ovIHubConnectorOwner : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IHUBCONNECTOROWNER_IID)
  NS_IMETHOD OnHubConnectorFinished(ovIHubConnector* aConnector, nsresult aStatus) = 0;
};

class ovIHubConnector : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IHUBCONNECTOR_IID)
  NS_IMETHOD GetHubName(nsACString& aHubName) = 0;
  NS_IMETHOD Connect(const char* aHubName, ovIHubConnectorOwner* aOwner) = 0;
  NS_IMETHOD Cancel() = 0;
};

#endif  // OV_INCLUDE_OVIHUBTIE_H_
