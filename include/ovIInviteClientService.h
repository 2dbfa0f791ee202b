// Invitations by e-mail, `@ovelandi/peer/invite-service;1`, a network
// service on "urn:Ovelandi:Invite.Client.Service". An invitation goes to
// the registrar, which answers with the Peer resource standing for the
// invited person: aListener->OnAsyncResult(resource or null, null,
// OV_INVITE_OPERATION, status), always through an asynchronous proxy bound
// to the event queue of the thread that called. The resource is not
// stored. A refused invitation reaches the listener with the registrar's
// status and no resource; a synchronous failure means the listener is
// never called. Overlapping invitations are answered in the order they
// were sent. Any thread with an event queue.
#ifndef OV_INCLUDE_OVIINVITECLIENTSERVICE_H_
#define OV_INCLUDE_OVIINVITECLIENTSERVICE_H_

#include "nsString.h"
#include "ovINamespacePacketDispatcher.h"

class ovIOperationListener;

#define OV_INVITECLIENTSERVICE_CONTRACTID "@ovelandi/peer/invite-service;1"
#define OV_INVITE_CLIENT_SERVICE_NAMESPACE "urn:Ovelandi:Invite.Client.Service"
#define OV_INVITE_REGISTRAR_SERVICE_NAMESPACE "urn:Ovelandi:Invite.Registrar.Service"
#define OV_INVITE_OPERATION "ovIInviteClientService.inviteByEmail"

#define OV_IINVITECLIENTSERVICE_IID \
  { 0x1238a367, 0xec60, 0x4340, { 0xae, 0xe2, 0x40, 0x73, 0x0e, 0x3c, 0x9e, 0x2f } }

class ovIInviteClientService : public ovINetworkService {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IINVITECLIENTSERVICE_IID)
  // The registrar mails the invitation with these texts.
  NS_IMETHOD InviteByEmail(const nsACString& aEmail, const nsACString& aPlainMessage,
                           const nsACString& aHtmlMessage, ovIOperationListener* aListener) = 0;
  // No invitation e-mail is sent.
  NS_IMETHOD InviteByEmailSilently(const nsACString& aEmail, ovIOperationListener* aListener) = 0;
};

#define OV_DECL_OVIINVITECLIENTSERVICE                                                         \
  NS_IMETHOD InviteByEmail(const nsACString& aEmail, const nsACString& aPlainMessage,          \
                           const nsACString& aHtmlMessage, ovIOperationListener* aListener) override; \
  NS_IMETHOD InviteByEmailSilently(const nsACString& aEmail, ovIOperationListener* aListener) override;

#endif  // OV_INCLUDE_OVIINVITECLIENTSERVICE_H_
