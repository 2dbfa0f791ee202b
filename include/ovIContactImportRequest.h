// The contact import between a contact source and the user interface.
//
// The request, `@ovelandi/peer/contactsimport/request;1`, belongs to the
// user interface (the console front end implements it): a source's Import
// creates it, hands it the source's implementation object through
// ovIContactImportRequestSink::Init and returns its
// ovIContactImportRequest. The request then calls the implementation's
// Start and, when it ends or is cancelled, OnRequestFinished.
//
// The implementation hands the contacts found (new Peer resources with
// "Email" and, when known, "Name"; not stored) to AddContact, reports
// progress with SetStep and ends with Finish(result, import code) unless
// the request has finished first. The mail-client import makes these
// calls through an asynchronous proxy on the user-interface thread; the
// request is called on that thread only.
#ifndef OV_INCLUDE_OVICONTACTIMPORTREQUEST_H_
#define OV_INCLUDE_OVICONTACTIMPORTREQUEST_H_

#include "nsISupports.h"

class ovIResource;
class ovIContactSource;

#define OV_CONTACTIMPORTREQUEST_CONTRACTID "@ovelandi/peer/contactsimport/request;1"

// Import codes of Finish.
#define OV_CONTACTIMPORT_CODE_OK 0u          // contacts from at least one book
#define OV_CONTACTIMPORT_CODE_UNREADABLE 1u  // every book failed, or failed or held nothing
#define OV_CONTACTIMPORT_CODE_NO_BOOK 2u     // no address book found
#define OV_CONTACTIMPORT_CODE_EMPTY 3u       // every book held no contact

#define OV_ICONTACTIMPORTREQUEST_IID \
  { 0x80ad09ca, 0xcee7, 0x4af3, { 0xbc, 0x95, 0x11, 0xa5, 0x08, 0x27, 0x7e, 0xc5 } }

class ovIContactImportRequest : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ICONTACTIMPORTREQUEST_IID)
  // The number of progress steps the import cycles through (above 0).
  NS_IMETHOD GetStepCount(PRInt32* aSteps) = 0;
};

#define OV_DECL_OVICONTACTIMPORTREQUEST NS_IMETHOD GetStepCount(PRInt32* aSteps) override;

#define OV_ICONTACTIMPORTREQUESTIMP_IID \
  { 0x1b8e5038, 0xd91e, 0x405f, { 0xb2, 0x75, 0xbb, 0x1d, 0x0c, 0xc1, 0x98, 0x6e } }

// What the source made for one import; any thread.
class ovIContactImportRequestImp : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ICONTACTIMPORTREQUESTIMP_IID)
  // The request ended or was cancelled: no call reaches it afterwards.
  NS_IMETHOD OnRequestFinished(nsresult aStatus, PRUint32 aCode) = 0;
  // Does nothing.
  NS_IMETHOD SetOption(PRUint32 aValue) = 0;
  // Once; NS_ERROR_ALREADY_INITIALIZED after. aBase is the request.
  NS_IMETHOD Start(nsISupports* aBase) = 0;
  // Does nothing.
  NS_IMETHOD SetHint(PRUint32 aValue) = 0;
};

#define OV_DECL_OVICONTACTIMPORTREQUESTIMP                               \
  NS_IMETHOD OnRequestFinished(nsresult aStatus, PRUint32 aCode) override; \
  NS_IMETHOD SetOption(PRUint32 aValue) override;                        \
  NS_IMETHOD Start(nsISupports* aBase) override;                         \
  NS_IMETHOD SetHint(PRUint32 aValue) override;

#define OV_ICONTACTIMPORTREQUESTSINK_IID \
  { 0x0cd51261, 0x0236, 0x4fdd, { 0x9e, 0xec, 0x4b, 0xe1, 0xc1, 0x37, 0x68, 0x25 } }

class ovIContactImportRequestSink : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ICONTACTIMPORTREQUESTSINK_IID)
  NS_IMETHOD Init(ovIContactImportRequestImp* aImp, ovIContactSource* aSource, nsISupports* aDataSource) = 0;
  // A new Peer resource; the request decides what becomes of it.
  NS_IMETHOD AddContact(ovIResource* aPeer) = 0;
  NS_IMETHOD Finish(nsresult aResult, PRUint32 aCode) = 0;
  NS_IMETHOD SetStep(PRInt32 aStep) = 0;
};

#define OV_DECL_OVICONTACTIMPORTREQUESTSINK                                                               \
  NS_IMETHOD Init(ovIContactImportRequestImp* aImp, ovIContactSource* aSource, nsISupports* aDataSource) \
      override;                                                                                          \
  NS_IMETHOD AddContact(ovIResource* aPeer) override;                                                    \
  NS_IMETHOD Finish(nsresult aResult, PRUint32 aCode) override;                                          \
  NS_IMETHOD SetStep(PRInt32 aStep) override;

#endif  // OV_INCLUDE_OVICONTACTIMPORTREQUEST_H_
