// The registrar's contact query, `@ovelandi/peer/add-contact-service;1`.
// QueryContact asks the registrar (aRegistrar, its identity) for the
// contact whose aField equals aValue; the answer comes later, on any
// thread, as aListener->OnAsyncResult(contact resource or null, null,
// operation, status), the resource carrying the contact's "Certificate"
// property in its stored form. A synchronous failure means no answer
// comes. Any thread.
#ifndef OV_INCLUDE_OVIADDCONTACTCLIENTSERVICE_H_
#define OV_INCLUDE_OVIADDCONTACTCLIENTSERVICE_H_

#include "nsISupports.h"
#include "nsString.h"

class ovIOperationListener;

#define OV_ADDCONTACTCLIENTSERVICE_CONTRACTID "@ovelandi/peer/add-contact-service;1"

#define OV_IADDCONTACTCLIENTSERVICE_IID \
  { 0x9053b427, 0x6bf9, 0x42db, { 0xad, 0xea, 0x92, 0xd9, 0xb9, 0x2c, 0x9f, 0x59 } }

class ovIAddContactClientService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IADDCONTACTCLIENTSERVICE_IID)

  NS_IMETHOD QueryContact(const nsACString& aRegistrar, const nsACString& aField, const nsACString& aValue,
                          ovIOperationListener* aListener) = 0;
};

#endif  // OV_INCLUDE_OVIADDCONTACTCLIENTSERVICE_H_
