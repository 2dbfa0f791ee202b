// The mail relay's client, `@ovelandi/mail/client-service;1` (a namespace
// service the peer start-up runs): hands a composed message and its
// recipients to the operator's relay (the registrar identity) on a packet
// channel in the mail namespace - one "Email" packet with the whole part
// tree, then one "Target" per recipient, at most three unacknowledged.
//
// SendMail may be called on any thread. A failure it returns means no
// completion follows; after a success exactly one OnCallComplete follows,
// labelled "ovIMailClientProtocol", on aEventQueue: success when the relay
// acknowledged the Email and every Target with success, else the first
// failed status.
#ifndef OV_INCLUDE_OVIMAILCLIENTSERVICE_H_
#define OV_INCLUDE_OVIMAILCLIENTSERVICE_H_

#include "ovINamespacePacketDispatcher.h"

class nsIEventQueue;
class nsISimpleEnumerator;
class ovIAsyncCallListener;
class ovIMailMessage;

#define OV_MAILCLIENTSERVICE_CONTRACTID "@ovelandi/mail/client-service;1"
#define OV_MAIL_CLIENT_CALL "ovIMailClientProtocol"
// Target packets a protocol keeps unacknowledged at most.
#define OV_MAIL_CLIENT_WINDOW 3u

#define OV_IMAILCLIENTSERVICE_IID \
  { 0x1c9e4b7a, 0x5d20, 0x4f83, { 0x9a, 0x61, 0x0e, 0xb4, 0x27, 0xd3, 0x58, 0xc2 } }

class ovIMailClientService : public ovINetworkService {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IMAILCLIENTSERVICE_IID)
  // aTargetPeers: Peer resources; each one's "Email" is a recipient.
  NS_IMETHOD SendMail(ovIMailMessage* aMail, nsISimpleEnumerator* aTargetPeers, ovIAsyncCallListener* aCallback,
                      nsIEventQueue* aEventQueue) = 0;
};

#endif  // OV_INCLUDE_OVIMAILCLIENTSERVICE_H_
