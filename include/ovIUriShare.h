// One share as its listeners see it: a snapshot of the share job made for
// each notification (state, progress and message frozen at that moment),
// whose Cancel goes to the job while the job lives. Any thread.
//
// States: 0 idle, 1 importing, 2 hashing, 3 sharing with peers, 4 sending
// the share mail. The maximum progress is -1 while the share's resources
// are not counted yet.
#ifndef OV_INCLUDE_OVIURISHARE_H_
#define OV_INCLUDE_OVIURISHARE_H_

#include "nsISupports.h"

class ovIResource;

#define OV_IURISHARE_IID \
  { 0x5041f327, 0xc2de, 0x42d7, { 0x9b, 0x82, 0xfb, 0x24, 0x82, 0xc9, 0xfe, 0xea } }

class ovIUriShare : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IURISHARE_IID)

  // The job stops at the next notification of its running step and ends
  // with aReason. Always succeeds.
  NS_IMETHOD Cancel(nsresult aReason) = 0;
  NS_IMETHOD Pause() = 0;   // NS_ERROR_NOT_IMPLEMENTED
  NS_IMETHOD Resume() = 0;  // NS_ERROR_NOT_IMPLEMENTED
  NS_IMETHOD GetState(PRInt32* aResult) = 0;
  // The share record (a Message resource).
  NS_IMETHOD GetMessage(ovIResource** aResult) = 0;
  NS_IMETHOD GetCurrentProgress(PRInt32* aResult) = 0;
  NS_IMETHOD GetMaxProgress(PRInt32* aResult) = 0;
  NS_IMETHOD Reserved1(nsISupports* aArgument) = 0;  // NS_ERROR_NOT_IMPLEMENTED
  NS_IMETHOD Reserved2(nsISupports* aArgument) = 0;  // NS_ERROR_NOT_IMPLEMENTED
  // Whether this share's mail to its e-mail-only recipients went out (the
  // external-storage uploads wait on it).
  NS_IMETHOD GetShareMailSent(PRBool* aResult) = 0;
};

#define OV_DECL_OVIURISHARE                                   \
  NS_IMETHOD Cancel(nsresult aReason) override;               \
  NS_IMETHOD Pause() override;                                \
  NS_IMETHOD Resume() override;                               \
  NS_IMETHOD GetState(PRInt32* aResult) override;             \
  NS_IMETHOD GetMessage(ovIResource** aResult) override;      \
  NS_IMETHOD GetCurrentProgress(PRInt32* aResult) override;   \
  NS_IMETHOD GetMaxProgress(PRInt32* aResult) override;       \
  NS_IMETHOD Reserved1(nsISupports* aArgument) override;      \
  NS_IMETHOD Reserved2(nsISupports* aArgument) override;      \
  NS_IMETHOD GetShareMailSent(PRBool* aResult) override;

#endif  // OV_INCLUDE_OVIURISHARE_H_
