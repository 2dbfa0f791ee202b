// Receives share confirmations and sends them (see
// ovIShareConfirmationService.h): watches the data source for "New" set to
// "0" and the download manager for finished downloads.
#ifndef OV_PEER_SHARE_OVRESOURCESHARECONFIRMATIONSERVICE_H_
#define OV_PEER_SHARE_OVRESOURCESHARECONFIRMATIONSERVICE_H_

#include <vector>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsIRequestObserver.h"
#include "nsString.h"
#include "ovIDatabaseDataSource.h"
#include "ovINamespacePacketDispatcher.h"
#include "ovINetworkContext.h"
#include "ovIPacketReceiveListener.h"
#include "ovIShareConfirmationService.h"

class ovIDatabaseService;

class ovResourceShareConfirmationService final : public ovIShareConfirmationService,
                                                 public ovIPacketReceiveListener,
                                                 public ovINetworkService,
                                                 public nsIRequestObserver,
                                                 public ovIDatabaseValueObserver {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPACKETRECEIVELISTENER
  NS_DECL_NSIREQUESTOBSERVER

  ovResourceShareConfirmationService();

  NS_IMETHOD AddListener(ovIShareConfirmationListener* aListener) override;
  NS_IMETHOD RemoveListener(ovIShareConfirmationListener* aListener) override;

  NS_IMETHOD Init(ovINetworkContext* aNetworkContext) override;
  // Does nothing; Stop is what ends the registrations.
  NS_IMETHOD Shutdown() override;
  NS_IMETHOD Start() override;
  NS_IMETHOD Stop() override;
  NS_IMETHOD GetNamespace(nsACString& aResult) override;
  NS_IMETHOD GetNetworkContext(ovINetworkContext** aNetworkContext) override;

  NS_IMETHOD OnValueAdded(ovIResource* aResource, const nsACString& aProperty, const nsACString& aValue) override;
  NS_IMETHOD OnValueRemoved(ovIResource* aResource, const nsACString& aProperty, const nsACString& aValue) override;

  // 0 Viewed, 1 Downloaded: one confirmation to every "SharedBy" peer, on
  // its own background process.
  nsresult SendConfirmation(ovIResource* aResource, PRUint32 aKind);

 private:
  // Defined in the .cpp, where ovIDatabaseService is a complete type: releasing mDatabase needs
  // that, and this header only forward-declares it. Private, so that the reference count and not a
  // plain delete ends the object's life.
  ~ovResourceShareConfirmationService();

  // Guards the four members below. It is not held while listeners or the database are called.
  ovMutex mLock;
  // Null until Init; Start and GetNetworkContext answer NS_ERROR_NOT_INITIALIZED while it is.
  nsCOMPtr<ovINetworkContext> mNetworkContext;
  // Filled by Init; GetNamespace answers from the constant instead and so works before Init.
  nsCString mNamespace;
  // No listener is in it twice. The references are owning: a listener lives at least until
  // RemoveListener or the end of the service.
  std::vector<nsCOMPtr<ovIShareConfirmationListener>> mListeners;
  nsCOMPtr<ovIDatabaseService> mDatabase;
};

#endif  // OV_PEER_SHARE_OVRESOURCESHARECONFIRMATIONSERVICE_H_
