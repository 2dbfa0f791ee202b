// The registrar's contact query, `@ovelandi/peer/add-contact-service;1`, a
// network service on "urn:Ovelandi:Client.Add.Contact" (it also answers
// ovINetworkService). QueryContact asks aRegistrar (an identity) for the
// Peers whose aField ("Name", "Email", "CommonName") equals aValue; each
// Peer found comes later as aListener->OnAsyncResult(resource, null,
// OV_ADDCONTACT_QUERY_OPERATION, NS_OK), called directly on the thread that
// delivers the answer, the resource carrying the contact's "Certificate"
// property in its stored form and not stored. Nobody matching comes as
// NS_ERROR_NOT_AVAILABLE with no resource; a refusal as the registrar's
// status. Answers are taken only from the identity the query went to. A
// synchronous failure means no answer comes. Any thread.
#ifndef OV_INCLUDE_OVIADDCONTACTCLIENTSERVICE_H_
#define OV_INCLUDE_OVIADDCONTACTCLIENTSERVICE_H_

#include "nsISupports.h"
#include "nsString.h"

class ovIOperationListener;

#define OV_ADDCONTACTCLIENTSERVICE_CONTRACTID "@ovelandi/peer/add-contact-service;1"
#define OV_ADDCONTACT_CLIENT_NAMESPACE "urn:Ovelandi:Client.Add.Contact"
#define OV_ADDCONTACT_REGISTRAR_NAMESPACE "urn:Ovelandi:Registrar.Add.Contact"
#define OV_ADDCONTACT_QUERY_OPERATION "ovIAddContactClientService.queryContact"

#define OV_IADDCONTACTCLIENTSERVICE_IID \
  { 0xcd97d11f, 0xb5c2, 0x4bee, { 0x8d, 0xed, 0x6b, 0x30, 0x95, 0x1a, 0x77, 0x40 } }

class ovIAddContactClientService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IADDCONTACTCLIENTSERVICE_IID)

  NS_IMETHOD QueryContact(const nsACString& aRegistrar, const nsACString& aField, const nsACString& aValue,
                          ovIOperationListener* aListener) = 0;
};

#define OV_DECL_OVIADDCONTACTCLIENTSERVICE                                                               \
  NS_IMETHOD QueryContact(const nsACString& aRegistrar, const nsACString& aField, const nsACString& aValue, \
                          ovIOperationListener* aListener) override;

#endif  // OV_INCLUDE_OVIADDCONTACTCLIENTSERVICE_H_
