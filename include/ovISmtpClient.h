// The SMTP client of the mail relay, `@ovelandi/mailing/smtp-client;1`:
// submits one message over one connection to port 25 of a server, for a
// queue of recipients, each getting its own copy with the recipient
// placeholders ("@@EMAILADDRESS@@", "@@EMAILENCODED@@") filled.
//
// Threads: Open, Send and Close from any one thread at a time (the relay
// server's channel thread); the dialogue runs on the platform's
// socket-transport thread. The listener is called there, once per
// recipient, with no lock of the client held (it may call Send or Close).
// The client keeps the mail, the listener and each recipient's context
// until that recipient is reported.
#ifndef OV_INCLUDE_OVISMTPCLIENT_H_
#define OV_INCLUDE_OVISMTPCLIENT_H_

#include "nsISupports.h"
#include "nsString.h"

class ovIMailMessage;

#define OV_SMTPCLIENT_CONTRACTID "@ovelandi/mailing/smtp-client;1"

#define OV_ISMTPCLIENTLISTENER_IID \
  { 0x09b202b1, 0x509f, 0x427a, { 0x82, 0x59, 0xe0, 0x04, 0xa1, 0x7d, 0x12, 0x18 } }

class ovISmtpClientListener : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ISMTPCLIENTLISTENER_IID)
  // Success when the server took this recipient's message; else the
  // failure that ended the connection (or the server's refusal).
  NS_IMETHOD OnMailSent(nsresult aStatus, nsISupports* aContext) = 0;
};

#define OV_DECL_OVISMTPCLIENTLISTENER NS_IMETHOD OnMailSent(nsresult aStatus, nsISupports* aContext) override;

#define OV_ISMTPCLIENT_IID \
  { 0xb3252fc8, 0x0c89, 0x4dce, { 0x90, 0x64, 0xea, 0x20, 0x07, 0x92, 0x62, 0x34 } }

class ovISmtpClient : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ISMTPCLIENT_IID)
  // Connects to aHost port 25 and keeps the message (its Date set now).
  // NS_ERROR_ALREADY_INITIALIZED when a connection exists.
  NS_IMETHOD Open(const nsACString& aHost, ovIMailMessage* aMail, ovISmtpClientListener* aListener) = 0;
  // Queues one recipient. NS_ERROR_NOT_INITIALIZED after Close.
  NS_IMETHOD Send(const nsACString& aSender, const nsACString& aRecipient, nsISupports* aContext) = 0;
  // Ends the connection once the queue is done (no QUIT is sent).
  // NS_ERROR_NOT_INITIALIZED the second time.
  NS_IMETHOD Close() = 0;
};

#define OV_DECL_OVISMTPCLIENT                                                                          \
  NS_IMETHOD Open(const nsACString& aHost, ovIMailMessage* aMail, ovISmtpClientListener* aListener)    \
      override;                                                                                        \
  NS_IMETHOD Send(const nsACString& aSender, const nsACString& aRecipient, nsISupports* aContext)      \
      override;                                                                                        \
  NS_IMETHOD Close() override;

#endif  // OV_INCLUDE_OVISMTPCLIENT_H_
