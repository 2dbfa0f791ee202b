// A contact source: one per origin of contacts, told apart by the suffix
// of `@ovelandi/peer/contactsimport/source;1?type=` ("Thunderbird": the
// mail client's address books; "Outlook"). Import makes the user
// interface's request for one run (see ovIContactImportRequest.h).
// Sources are used on the user-interface thread only.
#ifndef OV_INCLUDE_OVICONTACTSOURCE_H_
#define OV_INCLUDE_OVICONTACTSOURCE_H_

#include "nsISupports.h"
#include "nsString.h"

class ovIContactImportRequest;

#define OV_CONTACTSOURCE_CONTRACTID_PREFIX "@ovelandi/peer/contactsimport/source;1?type="
#define OV_THUNDERBIRDCONTACTSOURCE_CONTRACTID OV_CONTACTSOURCE_CONTRACTID_PREFIX "Thunderbird"
#define OV_OUTLOOKCONTACTSOURCE_CONTRACTID OV_CONTACTSOURCE_CONTRACTID_PREFIX "Outlook"

#define OV_ICONTACTSOURCE_IID \
  { 0xeca539d7, 0x4cfd, 0x42da, { 0x81, 0xfb, 0xf8, 0x7d, 0xa5, 0xed, 0xc6, 0x44 } }

class ovIContactSource : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ICONTACTSOURCE_IID)
  NS_IMETHOD GetParameter(const nsACString& aName, nsACString& aValue) = 0;
  NS_IMETHOD SetParameter(const nsACString& aName, const nsACString& aValue) = 0;
  // The request of a new run; aDataSource goes to the request untouched.
  NS_IMETHOD Import(nsISupports* aDataSource, ovIContactImportRequest** aResult) = 0;
  NS_IMETHOD IsAvailable(PRBool* aResult) = 0;
  NS_IMETHOD GetName(nsACString& aName) = 0;
};

#define OV_DECL_OVICONTACTSOURCE                                                         \
  NS_IMETHOD GetParameter(const nsACString& aName, nsACString& aValue) override;        \
  NS_IMETHOD SetParameter(const nsACString& aName, const nsACString& aValue) override;  \
  NS_IMETHOD Import(nsISupports* aDataSource, ovIContactImportRequest** aResult) override; \
  NS_IMETHOD IsAvailable(PRBool* aResult) override;                                     \
  NS_IMETHOD GetName(nsACString& aName) override;

#endif  // OV_INCLUDE_OVICONTACTSOURCE_H_
