// The registrar: the namespace service behind OV_REGISTRAR_IDENTITY that
// signs users up (issuing their certificate with the Users authority),
// hands out credentials, keeps account backups and restores them after a
// mailed confirmation, invites addresses and answers contact queries.
//
// Sessions whose peer showed no certificate may send only
// RegistrationRequest, AccountRestoreRequest and ControlCode; anything else
// from them is answered OV_ERROR_SECURITY_NOTAUTHORIZED. A certified
// peer's account is the one whose user name is the certificate's common
// name and whose stored certificate is that certificate. Refusals are
// failed acknowledgements with a message key (kRegistrar* below). Packets
// above 1 MiB, certificate requests above 64 KiB and identity texts holding
// CR, LF or NUL are refused; passwords, PKCS#12 data, control codes and
// keys are never logged.
//
// Configure once before Start, on any thread; packets arrive on the
// dispatcher's thread and may come from several sessions at once (the
// store and the pending restores have their own locks). A restore's
// session is closed after the restore time-out unless the right code came.
#ifndef OV_OPERATOR_OVREGISTRARSERVICE_H_
#define OV_OPERATOR_OVREGISTRARSERVICE_H_

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsString.h"
#include "operator/ovRegistrarAccounts.h"
#include "operator/ovRegistrarMailer.h"
#include "ovICertificate.h"
#include "ovINamespacePacketDispatcher.h"
#include "ovINetworkContext.h"
#include "ovIPacketReceiveListener.h"

class nsIFile;
class ovIProtocolServer;
class ovISession;

#define OV_REGISTRATION_NAMESPACE "urn:Ovelandi:Registration.Service"
#define OV_REGISTRATION_CLIENT_NAMESPACE "urn:Ovelandi:Registration.Client.Service"
#define OV_REGISTRATION_ANNOUNCE_NAMESPACE "urn:Ovelandi:Registration.Announce"
#define OV_ACCOUNT_RESTORE_NAMESPACE "urn:Ovelandi:AccountRestore.Registrar.Service"
#define OV_ACCOUNT_RESTORE_CLIENT_NAMESPACE "urn:Ovelandi:AccountRestore.Client.Service"
#define OV_INVITE_NAMESPACE "urn:Ovelandi:Invite.Registrar.Service"
#define OV_INVITE_CLIENT_NAMESPACE "urn:Ovelandi:Invite.Client.Service"
#define OV_ADD_CONTACT_NAMESPACE "urn:Ovelandi:Registrar.Add.Contact"
#define OV_ADD_CONTACT_CLIENT_NAMESPACE "urn:Ovelandi:Client.Add.Contact"

// The subject organisation of every user certificate.
#define OV_REGISTRAR_SUBJECT_ORGANISATION "My Ovelandi Identity"

// Limits on what peers send (packets: OV_XML_PACKET_MAX_BYTES).
constexpr PRUint32 kRegistrarMaxRequest = 64u << 10;
// Months a user certificate is valid.
constexpr PRInt32 kRegistrarCertificateMonths = 120;

// The message keys of refusals.
#define OV_REGISTRAR_TOO_LARGE "ERROR_REGISTRATION_TOOLARGE"
#define OV_REGISTRAR_BAD_TEXT "ERROR_REGISTRATION_INVALIDTEXT"
#define OV_REGISTRAR_BAD_VERSION "ERROR_REGISTRATION_UNSUPPORTEDVERSION"
#define OV_REGISTRAR_BAD_REQUEST "ERROR_REGISTRATION_INVALIDREQUEST"
#define OV_REGISTRAR_BAD_SUBJECT "ERROR_REGISTRATION_INVALIDSUBJECT"
#define OV_REGISTRAR_BAD_DOMAIN "ERROR_REGISTRATION_INVALIDDOMAIN"
#define OV_REGISTRAR_BAD_USER_NAME "ERROR_REGISTRATION_INVALIDUSERNAME"
#define OV_REGISTRAR_NAME_TAKEN "ERROR_REGISTRATION_USERNAMEEXISTS"
#define OV_REGISTRAR_EMAIL_TAKEN "ERROR_REGISTRATION_EMAILEXISTS"
#define OV_REGISTRAR_NOT_AUTHORIZED "ERROR_REGISTRATION_NOTAUTHORIZED"
#define OV_REGISTRAR_NO_ACCOUNT "ERROR_REGISTRATION_NOSUCHACCOUNT"
#define OV_REGISTRAR_BAD_SIGNATURE "ERROR_REGISTRATION_INVALIDSIGNATURE"
#define OV_REGISTRAR_BAD_CODE "ERROR_REGISTRATION_INVALIDCONTROLCODE"
#define OV_REGISTRAR_NO_BACKUP "ERROR_REGISTRATION_NOBACKUP"
#define OV_REGISTRAR_BAD_FIELD "ERROR_ADDCONTACT_INVALIDFIELD"
#define OV_REGISTRAR_INTERNAL "ERROR_REGISTRATION_INTERNAL"

// What the registrar process reads when started by the operator start-up:
// the accounts in the profile, the Users authority (certificate and key)
// in the profile's certificate database, and the preferences
// "ovelandi.operator.smtp" (host[:port] of the mail server) and
// "ovelandi.operator.restore_timeout" (milliseconds).
#define OV_REGISTRAR_ACCOUNTS_FILE "registrar-accounts.sqlite"
// The users' authority goes by its domain, as the trust domains find it.
#define OV_REGISTRAR_AUTHORITY_NICKNAME OV_USERS_DOMAIN
#define OV_REGISTRAR_DEFAULT_SMTP "127.0.0.1:25"

struct ovRegistrarSettings {
  nsCOMPtr<nsIFile> mAccounts;     // the SQLite file
  nsCString mAuthorityNickname;    // the Users authority, its key in the NSS database
  std::shared_ptr<ovRegistrarMailer> mMailer;  // may be null: no mails
  std::chrono::milliseconds mRestoreTimeout{std::chrono::minutes(15)};
};

// Sign-up and restore come from sessions no certificate names yet: the
// service takes them itself and refuses every other request of theirs.
class ovRegistrarService final : public ovINetworkService,
                                 public ovINetworkServiceAccess,
                                 public ovIPacketReceiveListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPACKETRECEIVELISTENER
  NS_IMETHOD GetNeedsPeer(PRBool* aNeedsPeer) override;
  NS_IMETHOD Init(ovINetworkContext* aContext) override;
  NS_IMETHOD Shutdown() override;
  NS_IMETHOD Start() override;
  NS_IMETHOD Stop() override;
  NS_IMETHOD GetNamespace(nsACString& aResult) override;
  NS_IMETHOD GetNetworkContext(ovINetworkContext** aResult) override;

  ovRegistrarService();
  // Opens the accounts and finds the authority; the handlers answer
  // NS_ERROR_NOT_INITIALIZED before.
  nsresult Configure(const ovRegistrarSettings& aSettings);
  // The operator start-up's entry (registrar role, main thread): configures
  // from the profile and preferences unless Configure ran, then Init and
  // Start. The protocol server is not used: requests come over sessions.
  nsresult Start(ovINetworkContext* aContext, ovIProtocolServer* aServer);
  // Restores waiting for their code (tests).
  size_t PendingRestores();

 private:
  ~ovRegistrarService();
  struct Pending {
    std::string mCode;
    nsCOMPtr<ovISession> mSession;
    std::chrono::steady_clock::time_point mDeadline;
  };

  nsresult ReadSettings(ovRegistrarSettings& aSettings);
  nsCOMPtr<ovINetworkContext> Context();
  nsresult Handle(ovIPacketSender* aSession, ovIXmlPacket* aPacket, ovIPeerIdentification* aPeer);
  nsresult OnRegistration(ovIPacketSender* aSession, ovIXmlPacket* aPacket);
  nsresult OnCredentialsRequest(ovIPacketSender* aSession, ovIXmlPacket* aPacket, ovIPeerIdentification* aPeer);
  nsresult OnAccountUpload(ovIXmlPacket* aPacket, ovIPeerIdentification* aPeer);
  nsresult OnBuddyListUpdate(ovIXmlPacket* aPacket, ovIPeerIdentification* aPeer);
  nsresult OnRestoreRequest(ovIPacketSender* aSession, ovIXmlPacket* aPacket);
  nsresult OnControlCode(ovIPacketSender* aSession, ovIXmlPacket* aPacket);
  nsresult OnInvite(ovIPacketSender* aSession, ovIXmlPacket* aPacket, ovIPeerIdentification* aPeer);
  nsresult OnQueryContact(ovIPacketSender* aSession, ovIXmlPacket* aPacket, ovIPeerIdentification* aPeer);
  // The account of a certified peer: its common name's, holding its certificate.
  nsresult AccountOf(ovIPeerIdentification* aPeer, ovRegistrarAccount& aAccount);
  void Expire();

  ovMutex mLock;
  nsCOMPtr<ovINetworkContext> mContext OV_GUARDED_BY(mLock);
  nsCOMPtr<ovICertificate> mAuthority OV_GUARDED_BY(mLock);
  std::shared_ptr<ovRegistrarMailer> mMailer OV_GUARDED_BY(mLock);
  std::chrono::milliseconds mRestoreTimeout OV_GUARDED_BY(mLock){0};
  bool mConfigured OV_GUARDED_BY(mLock) = false;
  std::map<std::string, Pending> mPending OV_GUARDED_BY(mLock);  // by e-mail
  bool mStopping OV_GUARDED_BY(mLock) = false;
  std::condition_variable_any mWake;
  std::thread mExpiry;
  ovRegistrarAccounts mAccounts;
};

#endif  // OV_OPERATOR_OVREGISTRARSERVICE_H_
