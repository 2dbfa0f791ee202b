// The account backup and restore client,
// `@ovelandi/peer/account-restore-service;1`, a network service on
// "urn:Ovelandi:AccountRestore.Client.Service". Backs the user's
// certificate and key (PKCS#12 under the credentials' password) and the
// Peer resources up at the registrar, and restores them on another
// profile after a mailed confirmation.
//
// Every process operation returns at once and ends with one OnFinished on
// its listener through an asynchronous proxy on the main thread. Call them
// on the main thread; packets, their status and the confirmation link
// arrive from the network side.
//
// GetRestoreStatus: 0 nothing yet, 1 restore asked, 2 waiting for the
// mailed confirmation, 3 control code sent, 4 account restored, 5 account
// uploaded, 6 the registrar closed the restore before the code came.
#ifndef OV_INCLUDE_OVIACCOUNTRESTORECLIENTSERVICE_H_
#define OV_INCLUDE_OVIACCOUNTRESTORECLIENTSERVICE_H_

#include "nsString.h"
#include "ovINamespacePacketDispatcher.h"
#include "ovIRegistrationClientService.h"

#define OV_ACCOUNTRESTORECLIENTSERVICE_CONTRACTID "@ovelandi/peer/account-restore-service;1"
#define OV_ACCOUNT_RESTORE_CLIENT_SERVICE_NAMESPACE "urn:Ovelandi:AccountRestore.Client.Service"
// Set once every Peer resource was backed up without failure; cleared when
// a Peer is added, changed or removed.
#define OV_BUDDY_LIST_BACKED_UP_PREF "ovelandi.buddy_list_backed_up"

#define OV_IACCOUNTRESTORECLIENTSERVICE_IID \
  { 0x198c9fbc, 0xe7ce, 0x41b2, { 0x9f, 0xd2, 0x93, 0x9a, 0x08, 0xaf, 0xc8, 0x76 } }

class ovIAccountRestoreClientService : public ovINetworkService {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IACCOUNTRESTORECLIENTSERVICE_IID)
  NS_IMETHOD GetRestoreStatus(PRInt32* aStatus) = 0;
  // aListener may be null.
  NS_IMETHOD UploadAccount(ovIRegistrationListener* aListener) = 0;
  NS_IMETHOD BackupBuddyList() = 0;
  NS_IMETHOD RestoreAccount(const nsACString& aEmail, ovIRegistrationListener* aListener) = 0;
  NS_IMETHOD SendControlCode(const nsACString& aCode, ovIRegistrationListener* aListener) = 0;
  NS_IMETHOD WaitForConfirmation(ovIRegistrationListener* aListener) = 0;
};

#define OV_DECL_OVIACCOUNTRESTORECLIENTSERVICE                                                     \
  NS_IMETHOD GetRestoreStatus(PRInt32* aStatus) override;                                          \
  NS_IMETHOD UploadAccount(ovIRegistrationListener* aListener) override;                           \
  NS_IMETHOD BackupBuddyList() override;                                                           \
  NS_IMETHOD RestoreAccount(const nsACString& aEmail, ovIRegistrationListener* aListener) override; \
  NS_IMETHOD SendControlCode(const nsACString& aCode, ovIRegistrationListener* aListener) override; \
  NS_IMETHOD WaitForConfirmation(ovIRegistrationListener* aListener) override;

#endif  // OV_INCLUDE_OVIACCOUNTRESTORECLIENTSERVICE_H_
