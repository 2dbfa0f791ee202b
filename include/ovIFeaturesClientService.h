// The features client service, `@ovelandi/peer/feature-client-service;1`
// (a service): asks the operator's hub, once per Determine, which features
// are switched off, and answers IsFeatureDisabled from the last list it got
// (exact names; empty until a determination succeeds). The listener gets
// OnAsyncResult(service, null, "ovIFeaturesClientService.determine",
// status) once per determination that started: 0 with an answer, the close
// status when the connection ends first, NS_ERROR_NET_TIMEOUT after 30 s
// without an answer. Any thread; reports come on the socket thread.
#ifndef OV_INCLUDE_OVIFEATURESCLIENTSERVICE_H_
#define OV_INCLUDE_OVIFEATURESCLIENTSERVICE_H_

#include "nsISupports.h"

class ovINetworkContext;
class ovIOperationListener;

#define OV_FEATURESCLIENTSERVICE_CONTRACTID "@ovelandi/peer/feature-client-service;1"
#define OV_IFEATURESCLIENTSERVICE_IID \
  { 0x4231e586, 0x1481, 0x4769, { 0xb9, 0x2b, 0x87, 0xc4, 0x56, 0x33, 0xd0, 0xf6 } }

class ovIFeaturesClientService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IFEATURESCLIENTSERVICE_IID)
  NS_IMETHOD Determine(ovINetworkContext* aNetworkContext, ovIOperationListener* aListener) = 0;
  NS_IMETHOD IsFeatureDisabled(const char* aFeature, PRBool* _retval) = 0;
};

#define OV_DECL_OVIFEATURESCLIENTSERVICE                                                     \
  NS_IMETHOD Determine(ovINetworkContext* aNetworkContext, ovIOperationListener* aListener) override; \
  NS_IMETHOD IsFeatureDisabled(const char* aFeature, PRBool* _retval) override;

#endif  // OV_INCLUDE_OVIFEATURESCLIENTSERVICE_H_
