// The dialogs of nsIPrompt with the parent window given on each call (null:
// no parent). Same string, ownership and button-flag rules as nsIPrompt.
#ifndef OV_PLATFORM_NSIPROMPTSERVICE_H_
#define OV_PLATFORM_NSIPROMPTSERVICE_H_

#include "nsIPrompt.h"

// A forward declaration is enough here because the window is only passed as a pointer; code that
// calls into the window needs its full definition.
class nsIDOMWindow;

#define NS_PROMPTSERVICE_CONTRACTID "@mozilla.org/embedcomp/prompt-service;1"
// Distinct from NS_IPROMPT_IID, so an object that answers one interface does not thereby answer
// the other. Callers rely on this value to stand for the exact method order below.
#define NS_IPROMPTSERVICE_IID \
  { 0xf505dab0, 0x9b5a, 0x4c86, { 0x84, 0x60, 0x98, 0x98, 0xb4, 0xc1, 0xb8, 0x1a } }

// Derives straight from nsISupports, not from nsIPrompt, so a pointer to one cannot be used as the
// other. The method order differs too: PromptUsernameAndPassword comes before PromptPassword here
// and after it in nsIPrompt.
class nsIPromptService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IPROMPTSERVICE_IID)

  enum : PRUint32 {
    // Every constant is defined from its nsIPrompt counterpart, so one flags value means the same
    // in both interfaces and can be passed on unchanged. The position factors give each button its
    // own byte: bits 0-7, 8-15 and 16-23.
    BUTTON_POS_0 = nsIPrompt::BUTTON_POS_0,
    BUTTON_POS_1 = nsIPrompt::BUTTON_POS_1,
    BUTTON_POS_2 = nsIPrompt::BUTTON_POS_2,
    // For Save, Cancel and Don't Save at positions 0, 1 and 2 the sum is 5 * 1 + 2 * 256 + 6 *
    // 65536 = 393733 (0x60205).
    BUTTON_TITLE_OK = nsIPrompt::BUTTON_TITLE_OK,
    BUTTON_TITLE_CANCEL = nsIPrompt::BUTTON_TITLE_CANCEL,
    BUTTON_TITLE_YES = nsIPrompt::BUTTON_TITLE_YES,
    BUTTON_TITLE_NO = nsIPrompt::BUTTON_TITLE_NO,
    BUTTON_TITLE_SAVE = nsIPrompt::BUTTON_TITLE_SAVE,
    BUTTON_TITLE_DONT_SAVE = nsIPrompt::BUTTON_TITLE_DONT_SAVE,
    BUTTON_TITLE_REVERT = nsIPrompt::BUTTON_TITLE_REVERT,
    // Selects the aButtonNTitle text of the same position in place of a stock title. At position 1
    // it adds 127 * 256 = 0x7F00, which still fits that button's byte.
    BUTTON_TITLE_IS_STRING = nsIPrompt::BUTTON_TITLE_IS_STRING,
    // Zero, so flags that name no default make button 0 the default. The other two defaults are
    // bits 24 and 25, above the title bytes, so adding them never disturbs a title.
    BUTTON_POS_0_DEFAULT = nsIPrompt::BUTTON_POS_0_DEFAULT,
    BUTTON_POS_1_DEFAULT = nsIPrompt::BUTTON_POS_1_DEFAULT,
    BUTTON_POS_2_DEFAULT = nsIPrompt::BUTTON_POS_2_DEFAULT,
    BUTTON_DELAY_ENABLE = nsIPrompt::BUTTON_DELAY_ENABLE,
    // 1 + 2 * 256 = 513 (0x201). The byte for position 2 stays zero, so no third title is
    // requested.
    STD_OK_CANCEL_BUTTONS = nsIPrompt::STD_OK_CANCEL_BUTTONS,
    // 3 + 4 * 256 = 1027 (0x403), with No at position 1.
    STD_YES_NO_BUTTONS = nsIPrompt::STD_YES_NO_BUTTONS,
  };

  NS_IMETHOD Alert(nsIDOMWindow* aParent, const PRUnichar* aDialogTitle, const PRUnichar* aText) = 0;
  NS_IMETHOD AlertCheck(nsIDOMWindow* aParent, const PRUnichar* aDialogTitle, const PRUnichar* aText,
                        const PRUnichar* aCheckMsg, PRBool* aCheckState) = 0;
  // The user's choice comes back in *aConfirmed, separately from the nsresult, so a success code
  // alone does not mean the user agreed.
  NS_IMETHOD Confirm(nsIDOMWindow* aParent, const PRUnichar* aDialogTitle, const PRUnichar* aText,
                     PRBool* aConfirmed) = 0;
  NS_IMETHOD ConfirmCheck(nsIDOMWindow* aParent, const PRUnichar* aDialogTitle, const PRUnichar* aText,
                          const PRUnichar* aCheckMsg, PRBool* aCheckState, PRBool* aConfirmed) = 0;
  // There is no aConfirmed here; the answer is a position, and its sense is the reverse of a
  // boolean: with STD_OK_CANCEL_BUTTONS, OK gives 0 and Cancel gives 1.
  NS_IMETHOD ConfirmEx(nsIDOMWindow* aParent, const PRUnichar* aDialogTitle, const PRUnichar* aText,
                       PRUint32 aButtonFlags, const PRUnichar* aButton0Title, const PRUnichar* aButton1Title,
                       const PRUnichar* aButton2Title, const PRUnichar* aCheckMsg, PRBool* aCheckState,
                       PRInt32* aButtonPressed) = 0;
  // Since an answered dialog frees the string *aValue held on entry, it must not be a literal or a
  // buffer owned elsewhere, and other copies of that pointer become stale.
  NS_IMETHOD Prompt(nsIDOMWindow* aParent, const PRUnichar* aDialogTitle, const PRUnichar* aText,
                    PRUnichar** aValue, const PRUnichar* aCheckMsg, PRBool* aCheckState, PRBool* aConfirmed) = 0;
  // The two string parameters have the same type, so the compiler does not notice when they are
  // swapped.
  NS_IMETHOD PromptUsernameAndPassword(nsIDOMWindow* aParent, const PRUnichar* aDialogTitle,
                                       const PRUnichar* aText, PRUnichar** aUsername, PRUnichar** aPassword,
                                       const PRUnichar* aCheckMsg, PRBool* aCheckState, PRBool* aConfirmed) = 0;
  NS_IMETHOD PromptPassword(nsIDOMWindow* aParent, const PRUnichar* aDialogTitle, const PRUnichar* aText,
                            PRUnichar** aPassword, const PRUnichar* aCheckMsg, PRBool* aCheckState,
                            PRBool* aConfirmed) = 0;
  // The array carries no length of its own, so aCount must not exceed its real number of entries.
  // Check *aConfirmed before using *aOutSelection.
  NS_IMETHOD Select(nsIDOMWindow* aParent, const PRUnichar* aDialogTitle, const PRUnichar* aText, PRUint32 aCount,
                    const PRUnichar** aSelectList, PRInt32* aOutSelection, PRBool* aConfirmed) = 0;
};

// Put in an implementing class, this declares all the methods above under whatever access section
// is current; the nsISupports methods are declared separately. A signature changed above must
// change here too, or override makes the mismatch a compile error.
#define NS_DECL_NSIPROMPTSERVICE                                                                                 \
  NS_IMETHOD Alert(nsIDOMWindow* aParent, const PRUnichar* aDialogTitle, const PRUnichar* aText) override;      \
  NS_IMETHOD AlertCheck(nsIDOMWindow* aParent, const PRUnichar* aDialogTitle, const PRUnichar* aText,           \
                        const PRUnichar* aCheckMsg, PRBool* aCheckState) override;                              \
  NS_IMETHOD Confirm(nsIDOMWindow* aParent, const PRUnichar* aDialogTitle, const PRUnichar* aText,              \
                     PRBool* aConfirmed) override;                                                              \
  NS_IMETHOD ConfirmCheck(nsIDOMWindow* aParent, const PRUnichar* aDialogTitle, const PRUnichar* aText,         \
                          const PRUnichar* aCheckMsg, PRBool* aCheckState, PRBool* aConfirmed) override;        \
  NS_IMETHOD ConfirmEx(nsIDOMWindow* aParent, const PRUnichar* aDialogTitle, const PRUnichar* aText,            \
                       PRUint32 aButtonFlags, const PRUnichar* aButton0Title, const PRUnichar* aButton1Title,   \
                       const PRUnichar* aButton2Title, const PRUnichar* aCheckMsg, PRBool* aCheckState,         \
                       PRInt32* aButtonPressed) override;                                                       \
  NS_IMETHOD Prompt(nsIDOMWindow* aParent, const PRUnichar* aDialogTitle, const PRUnichar* aText,               \
                    PRUnichar** aValue, const PRUnichar* aCheckMsg, PRBool* aCheckState, PRBool* aConfirmed)    \
      override;                                                                                                 \
  NS_IMETHOD PromptUsernameAndPassword(nsIDOMWindow* aParent, const PRUnichar* aDialogTitle,                    \
                                       const PRUnichar* aText, PRUnichar** aUsername, PRUnichar** aPassword,    \
                                       const PRUnichar* aCheckMsg, PRBool* aCheckState, PRBool* aConfirmed)     \
      override;                                                                                                 \
  NS_IMETHOD PromptPassword(nsIDOMWindow* aParent, const PRUnichar* aDialogTitle, const PRUnichar* aText,       \
                            PRUnichar** aPassword, const PRUnichar* aCheckMsg, PRBool* aCheckState,             \
                            PRBool* aConfirmed) override;                                                       \
  NS_IMETHOD Select(nsIDOMWindow* aParent, const PRUnichar* aDialogTitle, const PRUnichar* aText,               \
                    PRUint32 aCount, const PRUnichar** aSelectList, PRInt32* aOutSelection, PRBool* aConfirmed) \
      override;

#endif  // OV_PLATFORM_NSIPROMPTSERVICE_H_
