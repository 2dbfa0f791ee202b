// One relay channel on the server side (see ovIMailServerService.h): the
// Email packet builds the message and opens the SMTP connection, each
// Target queues a recipient whose acknowledgement follows from the SMTP
// report.
//
// mLock guards the message, the SMTP client and the sender; it is never
// held while the SMTP client or a packet is called.
#ifndef OV_MAIL_SRC_OVMAILSERVERPROTOCOL_H_
#define OV_MAIL_SRC_OVMAILSERVERPROTOCOL_H_

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovIMailMessage.h"
#include "ovIPacketChannelService.h"
#include "ovIPacketReceiveListener.h"
#include "ovISmtpClient.h"

class ovIXmlDocument;

class ovMailServerProtocol final : public ovISmtpClientListener, public ovIPacketChannelListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVISMTPCLIENTLISTENER
  OV_DECL_OVIPACKETRECEIVELISTENER
  OV_DECL_OVIPACKETCHANNELLISTENER

  ovMailServerProtocol() = default;

  // Listens on aChannel for the mail namespace; SMTP goes to aSmtpHost.
  nsresult Init(const nsACString& aSmtpHost, ovIPacketInputChannel* aChannel);

  // Rebuilds aPart from an "Email" or "Part" element, taking only what a
  // composer makes; NS_ERROR_ILLEGAL_VALUE for anything else.
  static nsresult FillPart(ovIXmlDocument* aElement, ovIMailPart* aPart);

  // The checks on one header and one recipient address.
  static bool IsRelayedHeaderName(const nsACString& aName);
  static bool IsFoldedText(const nsACString& aText);

  // Whether an SMTP connection was opened (tests).
  bool HasSmtpClient();

 private:
  ~ovMailServerProtocol() = default;

  static nsresult FillPartAt(ovIXmlDocument* aElement, ovIMailPart* aPart, PRUint32 aDepth, PRUint64& aBytes);
  nsresult OnEmail(ovIXmlPacket* aPacket, ovIPeerIdentification* aPeer);
  nsresult BuildEmail(ovIXmlPacket* aPacket, ovIPeerIdentification* aPeer, const nsCString& aHost);
  nsresult OnTarget(ovIXmlPacket* aPacket);

  ovMutex mLock;
  nsCString mSmtpHost OV_GUARDED_BY(mLock);
  nsCString mSender OV_GUARDED_BY(mLock);
  bool mEmailSeen OV_GUARDED_BY(mLock) = false;
  nsCOMPtr<ovIMailMessage> mMail OV_GUARDED_BY(mLock);
  nsCOMPtr<ovISmtpClient> mSmtpClient OV_GUARDED_BY(mLock);
};

#endif  // OV_MAIL_SRC_OVMAILSERVERPROTOCOL_H_
