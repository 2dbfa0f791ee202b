// The console front end, `@ovelandi/console/front-end;1` (a service made
// at "xpcom-startup", also a command-line handler): what the user interface
// would show, as lines on standard output, and the profile's status file
// <profile>/ovelandi/status, rewritten at each change:
//   user ID
//   online STATE HUB          (the online service's state; HUB "-" if none)
//   contact NAME ID RELATION PRESENCE   (one per contact: its Name (blanks
//                             as "_"), common name, relation ("-": none),
//                             presence code 0 undetermined … 3 online)
// --contacts prints the contact lines of the status file once started;
// --accept-contacts accepts every relation request and invitation (each
// printed "ID asks to be a contact: accepted"); without it they are only
// printed. Relation topics are answered on the main thread.
// --chat NAME (a bare NAME is in the users' domain) opens a chat with that
// contact once started: its lines, notices and title are printed with
// their time, lines typed on standard input are sent ("/show", "/hide",
// "/delete" follow the history links).
// --import-contacts lists the contacts of the mail client's address books
// once the engine has started ("contact found: NAME <EMAIL>" each, then
// "contacts import finished: code N (RESULT), COUNT found").
// --sign-up NAME EMAIL signs a new user up once the engine has started,
// the password asked through the prompt service. A registered profile
// says "already registered as ID" at every start (with --sign-up or not)
// and goes on. --add-contact NAME|EMAIL [--message TEXT] asks that user
// (a bare NAME is in the users' domain; an address elsewhere is looked up
// by e-mail) to be a contact once the host is first online, and says
// "asked ID to be a contact" or why not.
//
// --share PATH... --with NAME... and --download-to DIR: see ovConsoleShare.h;
// their lines follow the contact lines in the status file.
//
// Topics and the command line come on the main thread; presence changes
// on any thread. One lock guards the state, the status file and the order
// of the lines that report it.
#ifndef OV_HOST_CONSOLE_OVCONSOLEFRONTEND_H_
#define OV_HOST_CONSOLE_OVCONSOLEFRONTEND_H_

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/console/ovConsoleShare.h"
#include "host/console/ovConsoleStatusFile.h"
#include "nsICommandLineHandler.h"
#include "nsCOMPtr.h"
#include "nsIObserver.h"
#include "ovIOperationListener.h"
#include "ovIContactImportRequest.h"
#include "ovIPresenceService.h"
#include "ovIRegistrationClientService.h"

#define OV_CONSOLEFRONTEND_CONTRACTID "@ovelandi/console/front-end;1"
#define OV_CONSOLEFRONTEND_CID \
  { 0x7b4e1d90, 0x2c6f, 0x4a83, { 0xb1, 0x5d, 0x0e, 0x92, 0x6a, 0x3c, 0x48, 0xf7 } }

class ovConsoleFrontEnd final : public nsICommandLineHandler,
                                public nsIObserver,
                                public ovIRegistrationListener,
                                public ovIPresenceListener,
                                public ovIOperationListener {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSICOMMANDLINEHANDLER
  NS_DECL_NSIOBSERVER
  OV_DECL_OVIREGISTRATIONLISTENER
  OV_DECL_OVIPRESENCELISTENER
  OV_DECL_OVIOPERATIONLISTENER

  ovConsoleFrontEnd() = default;

  // Words for the presence codes on the console.
  static const char* PresenceWord(PRInt32 aStatus);

 private:
  ~ovConsoleFrontEnd() = default;

  struct Contact {
    std::string name, relation;
    PRInt32 presence = 0;
  };

  void Subscribe(bool aAdd);
  void OnStarted();
  void StartSignUp();
  void StartAddContact();
  nsresult HandleAddContact(nsICommandLine* aCommandLine);
  // --import-contacts: the mail client's contacts, listed.
  void StartImport();
  // --chat NAME: opens the chat and reads typed lines from standard input.
  nsresult HandleChat(nsICommandLine* aCommandLine);
  void StartChat();
  void OnNetworkTopic(const char* aTopic);
  void OnAsked(nsISupports* aSubject, bool aInvitation);
  void OnAnswered(nsISupports* aSubject, bool aAccepted);
  static bool TakeFlag(nsICommandLine* aCommandLine, const char16_t* aFlag);
  // The status file's contact lines; under mLock.
  std::vector<std::string> ContactLines();
  // Reads the user id, the online state and the contacts anew.
  void Refresh();
  // Only the contacts and their relations; see the .cpp.
  void RefreshContacts();
  std::map<std::string, Contact> ReadContacts();
  std::string HubAddress(const nsACString& aHubName);
  // Under mLock.
  void WriteStatus();
  // Tells the share side the contacts' relations (without mLock).
  void TellShare();
  ovConsoleShare* Share();

  std::mutex mLock;
  std::unique_ptr<ovConsoleStatusFile> mStatusFile;
  std::string mSignUpName, mSignUpEmail;
  bool mSignUpAsked = false;
  std::string mAddContact, mAddContactMessage;
  bool mAddContactAsked = false;
  bool mImportAsked = false;
  std::string mChatWith;  // --chat NAME: the party's common name
  nsCOMPtr<ovIContactImportRequest> mImport;  // the run's request, kept alive
  std::string mUserId;
  PRUint32 mOnlineState = 0;
  std::string mHub;
  std::map<std::string, Contact> mContacts;
  bool mListening = false;  // our presence listener is registered
  bool mAcceptContacts = false, mListContacts = false;
  nsCOMPtr<nsIObserver> mRelationProxy;
  nsCOMPtr<ovConsoleShare> mShare;  // made on first use, under mLock
};

#endif  // OV_HOST_CONSOLE_OVCONSOLEFRONTEND_H_
