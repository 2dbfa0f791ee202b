// One addition of a contact, `@ovelandi/peer/add-contact-util;1` (a new
// object per addition): looks the person up at the registrar (or invites
// an unknown address), refuses contacts already in a group and the user
// itself, stores the contact, resets its presence and starts the relation.
//
// The caller hears once: aListener->OnAsyncResult(the Peer resource or
// null, this object, message, status), where the message is empty on
// success and a key of the peer string bundle ("ERROR_ADDCONTACT_*")
// otherwise. It comes through an asynchronous proxy bound to the event
// queue of the thread that started the addition, where the workflow's own
// steps run too. A synchronous failure means the listener is never called.
// One lookup at a time per object.
#ifndef OV_INCLUDE_OVIADDCONTACTUTIL_H_
#define OV_INCLUDE_OVIADDCONTACTUTIL_H_

#include "nsISupports.h"
#include "nsString.h"

class ovIOperationListener;
class ovIResource;

#define OV_ADDCONTACTUTIL_CONTRACTID "@ovelandi/peer/add-contact-util;1"

#define OV_IADDCONTACTUTIL_IID \
  { 0x36e2e901, 0x8081, 0x4e7c, { 0x99, 0xcf, 0xd6, 0x8e, 0x04, 0xa5, 0x2e, 0x2b } }

class ovIAddContactUtil : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IADDCONTACTUTIL_IID)
  // Finds the address's Peer and asks it for a relation with aMessage.
  NS_IMETHOD AddContactByEmail(const nsACString& aEmail, const nsACString& aMessage,
                               ovIOperationListener* aListener) = 0;
  // Finds the user name's Peer and asks it for a relation with aMessage.
  NS_IMETHOD AddContactByName(const nsACString& aUserName, const nsACString& aMessage,
                              ovIOperationListener* aListener) = 0;
  // Invites an unknown address without an invitation e-mail; the
  // e-mail-only Peer is stored and invited with an empty message.
  NS_IMETHOD CreateContactByEmail(const nsACString& aEmail, ovIOperationListener* aListener) = 0;
  // Only finds the Peer: no relation, nothing stored (unless e-mail-only).
  NS_IMETHOD GetContactByName(const nsACString& aUserName, ovIOperationListener* aListener) = 0;
  // Resets the contact's presence, stores it, prearranges and requests the
  // relation. A failure to store or reset is returned (and reaches a
  // waiting listener as "ERROR_ADDCONTACT_DATABASESTORAGE"); a failure of
  // the relation reaches it as "ERROR_ADDCONTACT_RELATIONESTABLISHMENT".
  NS_IMETHOD EstablishRelation(ovIResource* aPeer, const nsACString& aMessage) = 0;
};

#define OV_DECL_OVIADDCONTACTUTIL                                                                  \
  NS_IMETHOD AddContactByEmail(const nsACString& aEmail, const nsACString& aMessage,              \
                               ovIOperationListener* aListener) override;                          \
  NS_IMETHOD AddContactByName(const nsACString& aUserName, const nsACString& aMessage,            \
                              ovIOperationListener* aListener) override;                           \
  NS_IMETHOD CreateContactByEmail(const nsACString& aEmail, ovIOperationListener* aListener) override; \
  NS_IMETHOD GetContactByName(const nsACString& aUserName, ovIOperationListener* aListener) override; \
  NS_IMETHOD EstablishRelation(ovIResource* aPeer, const nsACString& aMessage) override;

#endif  // OV_INCLUDE_OVIADDCONTACTUTIL_H_
