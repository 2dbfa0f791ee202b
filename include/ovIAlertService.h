// The user interface's notification pop-up, `@ovelandi/alert;1` (a
// service of the front end, not of this library). Called on the main
// thread; strings are UTF-16; aListener (may be null) hears the click.
#ifndef OV_INCLUDE_OVIALERTSERVICE_H_
#define OV_INCLUDE_OVIALERTSERVICE_H_

#include "nsISupports.h"
#include "nsString.h"

class nsIObserver;

#define OV_ALERTSERVICE_CONTRACTID "@ovelandi/alert;1"
#define OV_IALERTSERVICE_IID \
  { 0x595d5810, 0x6469, 0x49b5, { 0x97, 0x88, 0xd7, 0x1f, 0xbf, 0x33, 0x1b, 0xc2 } }

class ovIAlertService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IALERTSERVICE_IID)
  NS_IMETHOD ShowAlertNotification(const nsAString& aImageUrl, const nsAString& aTitle, const nsAString& aText,
                                   PRBool aTextClickable, const nsAString& aCookie, nsIObserver* aListener) = 0;
};

#define OV_DECL_OVIALERTSERVICE                                                                           \
  NS_IMETHOD ShowAlertNotification(const nsAString& aImageUrl, const nsAString& aTitle, const nsAString& aText, \
                                   PRBool aTextClickable, const nsAString& aCookie, nsIObserver* aListener) override;

#endif  // OV_INCLUDE_OVIALERTSERVICE_H_
