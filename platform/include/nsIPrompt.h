// Dialogs bound to one parent window (a prompter comes from the window
// watcher). Strings are UTF-16 and null-terminated; a null title or text is
// shown as empty.
//
// In/out strings (value, username, password): on entry null or a string
// allocated with nsMemory; a callee that answers frees the old one and
// stores a fresh nsMemory copy; the caller frees what it gets back. A
// cancelled dialog (*aConfirmed false) leaves them as they were.
// In/out check states are touched only when a check message is given.
#ifndef OV_PLATFORM_NSIPROMPT_H_
#define OV_PLATFORM_NSIPROMPT_H_

#include "nsISupports.h"

#define NS_IPROMPT_IID \
  { 0xa63f70c0, 0x148b, 0x11d3, { 0x93, 0x33, 0x00, 0x10, 0x4b, 0xa0, 0xfd, 0x40 } }

class nsIPrompt : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IPROMPT_IID)

  // ConfirmEx button flags: a title code times the button's position factor,
  // summed over the buttons, plus at most one default flag.
  enum : PRUint32 {
    BUTTON_POS_0 = 1,
    BUTTON_POS_1 = 1 << 8,
    BUTTON_POS_2 = 1 << 16,
    BUTTON_TITLE_OK = 1,
    BUTTON_TITLE_CANCEL = 2,
    BUTTON_TITLE_YES = 3,
    BUTTON_TITLE_NO = 4,
    BUTTON_TITLE_SAVE = 5,
    BUTTON_TITLE_DONT_SAVE = 6,
    BUTTON_TITLE_REVERT = 7,
    BUTTON_TITLE_IS_STRING = 127,
    BUTTON_POS_0_DEFAULT = 0,
    BUTTON_POS_1_DEFAULT = 1 << 24,
    BUTTON_POS_2_DEFAULT = 1 << 25,
    BUTTON_DELAY_ENABLE = 1 << 26,
    STD_OK_CANCEL_BUTTONS = BUTTON_TITLE_OK * BUTTON_POS_0 + BUTTON_TITLE_CANCEL * BUTTON_POS_1,
    STD_YES_NO_BUTTONS = BUTTON_TITLE_YES * BUTTON_POS_0 + BUTTON_TITLE_NO * BUTTON_POS_1,
  };

  NS_IMETHOD Alert(const PRUnichar* aDialogTitle, const PRUnichar* aText) = 0;
  NS_IMETHOD AlertCheck(const PRUnichar* aDialogTitle, const PRUnichar* aText, const PRUnichar* aCheckMsg,
                        PRBool* aCheckState) = 0;
  NS_IMETHOD Confirm(const PRUnichar* aDialogTitle, const PRUnichar* aText, PRBool* aConfirmed) = 0;
  NS_IMETHOD ConfirmCheck(const PRUnichar* aDialogTitle, const PRUnichar* aText, const PRUnichar* aCheckMsg,
                          PRBool* aCheckState, PRBool* aConfirmed) = 0;
  // *aButtonPressed is the position (0..2) of the button chosen.
  NS_IMETHOD ConfirmEx(const PRUnichar* aDialogTitle, const PRUnichar* aText, PRUint32 aButtonFlags,
                       const PRUnichar* aButton0Title, const PRUnichar* aButton1Title,
                       const PRUnichar* aButton2Title, const PRUnichar* aCheckMsg, PRBool* aCheckState,
                       PRInt32* aButtonPressed) = 0;
  NS_IMETHOD Prompt(const PRUnichar* aDialogTitle, const PRUnichar* aText, PRUnichar** aValue,
                    const PRUnichar* aCheckMsg, PRBool* aCheckState, PRBool* aConfirmed) = 0;
  NS_IMETHOD PromptPassword(const PRUnichar* aDialogTitle, const PRUnichar* aText, PRUnichar** aPassword,
                            const PRUnichar* aCheckMsg, PRBool* aCheckState, PRBool* aConfirmed) = 0;
  NS_IMETHOD PromptUsernameAndPassword(const PRUnichar* aDialogTitle, const PRUnichar* aText,
                                       PRUnichar** aUsername, PRUnichar** aPassword, const PRUnichar* aCheckMsg,
                                       PRBool* aCheckState, PRBool* aConfirmed) = 0;
  // *aOutSelection is the index chosen in aSelectList (aCount entries).
  NS_IMETHOD Select(const PRUnichar* aDialogTitle, const PRUnichar* aText, PRUint32 aCount,
                    const PRUnichar** aSelectList, PRInt32* aOutSelection, PRBool* aConfirmed) = 0;
};

#define NS_DECL_NSIPROMPT                                                                                     \
  NS_IMETHOD Alert(const PRUnichar* aDialogTitle, const PRUnichar* aText) override;                          \
  NS_IMETHOD AlertCheck(const PRUnichar* aDialogTitle, const PRUnichar* aText, const PRUnichar* aCheckMsg,   \
                        PRBool* aCheckState) override;                                                       \
  NS_IMETHOD Confirm(const PRUnichar* aDialogTitle, const PRUnichar* aText, PRBool* aConfirmed) override;    \
  NS_IMETHOD ConfirmCheck(const PRUnichar* aDialogTitle, const PRUnichar* aText, const PRUnichar* aCheckMsg, \
                          PRBool* aCheckState, PRBool* aConfirmed) override;                                 \
  NS_IMETHOD ConfirmEx(const PRUnichar* aDialogTitle, const PRUnichar* aText, PRUint32 aButtonFlags,         \
                       const PRUnichar* aButton0Title, const PRUnichar* aButton1Title,                       \
                       const PRUnichar* aButton2Title, const PRUnichar* aCheckMsg, PRBool* aCheckState,      \
                       PRInt32* aButtonPressed) override;                                                    \
  NS_IMETHOD Prompt(const PRUnichar* aDialogTitle, const PRUnichar* aText, PRUnichar** aValue,               \
                    const PRUnichar* aCheckMsg, PRBool* aCheckState, PRBool* aConfirmed) override;           \
  NS_IMETHOD PromptPassword(const PRUnichar* aDialogTitle, const PRUnichar* aText, PRUnichar** aPassword,    \
                            const PRUnichar* aCheckMsg, PRBool* aCheckState, PRBool* aConfirmed) override;   \
  NS_IMETHOD PromptUsernameAndPassword(const PRUnichar* aDialogTitle, const PRUnichar* aText,                \
                                       PRUnichar** aUsername, PRUnichar** aPassword,                         \
                                       const PRUnichar* aCheckMsg, PRBool* aCheckState,                      \
                                       PRBool* aConfirmed) override;                                         \
  NS_IMETHOD Select(const PRUnichar* aDialogTitle, const PRUnichar* aText, PRUint32 aCount,                  \
                    const PRUnichar** aSelectList, PRInt32* aOutSelection, PRBool* aConfirmed) override;

#endif  // OV_PLATFORM_NSIPROMPT_H_
