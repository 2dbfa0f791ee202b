// One addition of a contact (see ovIAddContactUtil.h). The lookups answer
// through proxies bound to the thread that started the addition, so every
// field is touched on that thread only; the caller's listener is a proxy
// too and hears once.
#ifndef OV_PEER_CONTACTS_OVADDCONTACTUTIL_H_
#define OV_PEER_CONTACTS_OVADDCONTACTUTIL_H_

#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovIAddContactUtil.h"
#include "ovIOperationListener.h"
#include "ovIResource.h"

// The failure keys of an addition (locale/peer/ovPeer.properties).
#define OV_ADDCONTACT_INVITEINVALIDACTIVATION "ERROR_ADDCONTACT_INVITEINVALIDACTIVATION"
#define OV_ADDCONTACT_SERVERINVITATIONFAILURE "ERROR_ADDCONTACT_SERVERINVITATIONFAILURE"
#define OV_ADDCONTACT_DATABASESTORAGE "ERROR_ADDCONTACT_DATABASESTORAGE"
#define OV_ADDCONTACT_SERVERINACCESSIBLE "ERROR_ADDCONTACT_SERVERINACCESSIBLE"
#define OV_ADDCONTACT_NOTAUTHORIZED "ERROR_ADDCONTACT_NOTAUTHORIZED"
#define OV_ADDCONTACT_PEERINVITATIONFAILURE "ERROR_ADDCONTACT_PEERINVITATIONFAILURE"
#define OV_ADDCONTACT_NOSUCHPEER_BYEMAIL "ERROR_ADDCONTACT_NOSUCHPEER_BYEMAIL"
#define OV_ADDCONTACT_NOSUCHPEER "ERROR_ADDCONTACT_NOSUCHPEER"
#define OV_ADDCONTACT_SERVERQUERY "ERROR_ADDCONTACT_SERVERQUERY"
#define OV_ADDCONTACT_PEERALREADYADDED "ERROR_ADDCONTACT_PEERALREADYADDED"
#define OV_ADDCONTACT_PEER_IS_YOURSELF "ERROR_ADDCONTACT_PEER_IS_YOURSELF"
#define OV_ADDCONTACT_RELATIONESTABLISHMENT "ERROR_ADDCONTACT_RELATIONESTABLISHMENT"

class ovAddContactUtil final : public ovIAddContactUtil, public ovIOperationListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIADDCONTACTUTIL
  OV_DECL_OVIOPERATIONLISTENER

  ovAddContactUtil();

  // What a failed lookup finishes with: the code and the key.
  static void MapFailure(const char* aOperation, nsresult aStatus, bool aByEmail, nsresult* aResult,
                         nsCString& aMessage);

 private:
  ~ovAddContactUtil() = default;
  // Keeps the caller's listener and the flags, then starts the lookup.
  nsresult Begin(ovIOperationListener* aListener, bool aByEmail, bool aRequestRelation);
  nsresult Query(const char* aField, const nsACString& aValue);
  nsresult Finish(nsresult aResult, const char* aMessage);
  // Tells the caller (when one still waits) and forgets it.
  void Report(nsresult aResult, const char* aMessage);

  nsCOMPtr<ovIOperationListener> mListener;
  nsCOMPtr<ovIResource> mContact;
  nsCString mRelationMessage;
  nsCString mResultMessage;
  bool mByEmail = false;
  bool mRequestRelation = true;
};

#endif  // OV_PEER_CONTACTS_OVADDCONTACTUTIL_H_
