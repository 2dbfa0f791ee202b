/*
 * Runs the program from a terminal: command-line flags become wishes kept in members, topics set
 * off the work, and the outcome is printed as lines. Sign-up, import and chat begin at
 * post-startup, the contact request at a network-up. Contacts, user, online state and hub are read
 * from the services into a snapshot, which is written whole to a status file. mLock, a plain
 * std::mutex, guards that state. WriteStatus and ContactLines expect it held; Share, TellShare,
 * ReadContacts, Refresh and RefreshContacts take it themselves, so calling one of these with it
 * held would lock up.
 */
#include "host/console/ovConsoleFrontEnd.h"

#include <cstdio>
#include <cstring>

#include <iostream>
#include <thread>

#include "host/console/ovConsoleChatWindow.h"
#include "host/console/ovConsoleContactImportRequest.h"
#include "host/console/ovConsoleOutput.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsDirectoryServiceDefs.h"
#include "nsICommandLine.h"
#include "nsIDirectoryService.h"
#include "nsIFile.h"
#include "nsIObserverService.h"
#include "nsIProperties.h"
#include "nsIPromptService.h"
#include "nsIRunnable.h"
#include "nsIProxyObjectManager.h"
#include "nsISimpleEnumerator.h"
#include "nsMemory.h"
#include "nsSecretBuffer.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "ovDeploymentSettings.h"
#include "ovIAddContactUtil.h"
#include "ovIChatService.h"
#include "ovIPeerAdapter.h"
#include "ovIContactSource.h"
#include "ovIDatabaseDataSource.h"
#include "ovIDatabaseService.h"
#include "ovIHostInfoService.h"
#include "ovIHostInfoStructure.h"
#include "ovIIPAddress.h"
#include "ovIOnlineService.h"
#include "ovIPeerRelationService.h"
#include "ovIResource.h"
#include "ovIResourceDesc.h"
#include "ovIResourceDescManager.h"
#include "ovIResourceQuery.h"
#include "ovIUserCredentials.h"
#include "ovLog.h"

#define OV_LOG_MODULE "console"

namespace {

const char kStartupTopic[] = "xpcom-startup";
const char kShutdownTopic[] = "xpcom-shutdown";
const char kPostStartupTopic[] = "ovelandi-post-startup";
const char kPreShutdownTopic[] = "ovelandi-pre-shutdown";

// Added and removed as one list by Subscribe, so a topic put here is also let go at shutdown.
// "xpcom-startup" is absent because it is the topic that makes us subscribe. A topic without a
// branch of its own in Observe is handled as a network topic.
const char* const kTopics[] = {kPostStartupTopic,        kPreShutdownTopic,        kShutdownTopic,
                               OV_TOPIC_NETWORK_CONNECTING, OV_TOPIC_NETWORK_UP,   OV_TOPIC_NETWORK_DOWN,
                               OV_TOPIC_NETWORK_MAINTENANCE, OV_PEER_POST_REGISTRATION};
// Kept apart from kTopics because these are observed through a proxy and not by this object
// directly.
const char* const kRelationTopics[] = {OV_PEER_RELATION_INVITE, OV_PEER_RELATION_REQUEST, OV_PEER_RELATION_ACCEPT,
                                       OV_PEER_RELATION_DECLINE};

// Ten characters and the terminator, so 16 are enough: NS_ERROR_INVALID_ARG gives "0x80070057".
std::string Hex(nsresult aRv) {
  char code[16];
  snprintf(code, sizeof(code), "0x%08x", unsigned(aRv));
  return code;
}

// A field of a status line: one word, "-" for nothing.
std::string Field(const std::string& aText) {
  // Without the "-" an empty field would vanish between its spaces and shift the fields after it.
  // "Ann Lee" becomes "Ann_Lee" for the same reason.
  if (aText.empty()) return "-";
  std::string word = aText;
  for (char& c : word)
    if (c == ' ' || c == '\t') c = '_';
  return word;
}

// One typed line, handed to the chat window on the main thread.
class TypedLine final : public nsIRunnable {
 public:
  NS_DECL_ISUPPORTS
  explicit TypedLine(std::string aLine) : mLine(std::move(aLine)) {}
  NS_IMETHOD Run() override {
    // NS_OK is returned even when no window takes the line: the user has been told, and the reader
    // thread does not wait for the result.
    if (!ovConsoleChatWindow::Typed(mLine)) ovConsoleSay("no chat window is open");
    return NS_OK;
  }

 private:
  // Private because the object is reference counted: the last Release deletes it.
  ~TypedLine() = default;
  std::string mLine;
};
NS_IMPL_ISUPPORTS(TypedLine, nsIRunnable)

void FreeSecret(PRUnichar* aText) {
  // PromptPassword may leave the pointer null, for instance when it fails, so null is accepted
  // here.
  if (!aText) return;
  size_t length = 0;
  while (aText[length]) ++length;
  // Wiped before it is freed, since freed memory keeps its content. The size is in bytes: six
  // characters of two bytes are 12. The terminator is not counted.
  nsSecretBuffer::Wipe(aText, length * sizeof(PRUnichar));
  nsMemory::Free(aText);
}

}  // namespace

NS_IMPL_ISUPPORTS(ovConsoleFrontEnd, nsICommandLineHandler, nsIObserver, ovIRegistrationListener,
                  ovIPresenceListener, ovIOperationListener)

const char* ovConsoleFrontEnd::PresenceWord(PRInt32 aStatus) {
  // The numbers are those of GetPeerPresenceStatus; 0 and any value not listed read
  // "undetermined". The words are for printed lines, while the status file carries the number
  // itself.
  switch (aStatus) {
    case 1: return "pending";
    case 2: return "offline";
    case 3: return "online";
    default: return "undetermined";
  }
}

// Keeps the wish only; StartAddContact acts on it once the network is up. --message is looked for
// only when --add-contact is there, so on its own it stays on the command line.
nsresult ovConsoleFrontEnd::HandleAddContact(nsICommandLine* aCommandLine) {
  PRInt32 at = -1;
  nsresult rv = aCommandLine->FindFlag(NS_LITERAL_STRING("add-contact"), PR_FALSE, &at);
  NS_ENSURE_SUCCESS(rv, rv);
  if (at < 0) return NS_OK;
  nsString who;
  // The order of the tests matters: First() may be asked only of a text that is not empty. A
  // leading '-' means the next flag was found where the name should be.
  if (NS_FAILED(aCommandLine->GetArgument(at + 1, who)) || who.IsEmpty() || who.First() == u'-') {
    ovConsoleSay("--add-contact needs a user name or an e-mail address: --add-contact NAME|EMAIL [--message TEXT]");
    // Both ends of the range are included, so this takes off the flag alone and leaves the
    // argument after it to whoever it belongs to.
    aCommandLine->RemoveArguments(at, at);
    return NS_ERROR_INVALID_ARG;
  }
  // Done before "message" is looked up, because removal moves the later arguments down. With
  // "--add-contact bob --message hi", 0 to 1 go, and --message is then found at 0 and not at 2.
  aCommandLine->RemoveArguments(at, at + 1);
  nsString message;
  PRInt32 messageAt = -1;
  rv = aCommandLine->FindFlag(NS_LITERAL_STRING("message"), PR_FALSE, &messageAt);
  NS_ENSURE_SUCCESS(rv, rv);
  if (messageAt >= 0) {
    if (NS_FAILED(aCommandLine->GetArgument(messageAt + 1, message))) {
      ovConsoleSay("--message needs a text: --message TEXT");
      aCommandLine->RemoveArguments(messageAt, messageAt);
      return NS_ERROR_INVALID_ARG;
    }
    aCommandLine->RemoveArguments(messageAt, messageAt + 1);
  }
  // Taken only now that both texts are complete, so a reader never sees a new name with an old
  // message.
  std::lock_guard<std::mutex> lock(mLock);
  mAddContact = NS_ConvertUTF16toUTF8(who).get();
  mAddContactMessage = NS_ConvertUTF16toUTF8(message).get();
  return NS_OK;
}

// Takes a flag without arguments off the command line; whether it was there.
bool ovConsoleFrontEnd::TakeFlag(nsICommandLine* aCommandLine, const char16_t* aFlag) {
  // A failed lookup counts as "not there": the caller gets false and no error.
  PRInt32 at = -1;
  if (NS_FAILED(aCommandLine->FindFlag(nsDependentString(aFlag), PR_FALSE, &at)) || at < 0) return false;
  aCommandLine->RemoveArguments(at, at);
  return true;
}

// Keeps the contact's full common name; StartChat uses it after start-up.
nsresult ovConsoleFrontEnd::HandleChat(nsICommandLine* aCommandLine) {
  PRInt32 at = -1;
  nsresult rv = aCommandLine->FindFlag(NS_LITERAL_STRING("chat"), PR_FALSE, &at);
  NS_ENSURE_SUCCESS(rv, rv);
  if (at < 0) return NS_OK;
  nsString who;
  if (NS_FAILED(aCommandLine->GetArgument(at + 1, who)) || who.IsEmpty() || who.First() == u'-') {
    ovConsoleSay("--chat needs a contact's user name: --chat NAME");
    aCommandLine->RemoveArguments(at, at);
    return NS_ERROR_INVALID_ARG;
  }
  aCommandLine->RemoveArguments(at, at + 1);
  std::string name = NS_ConvertUTF16toUTF8(who).get();
  // Contacts are looked up by common name, which includes the domain, so a bare "bob" is completed
  // to "bob@" and our domain. A name that has an '@' is kept as typed.
  if (name.find('@') == std::string::npos) name += "@" OV_USERS_DOMAIN;
  std::lock_guard<std::mutex> lock(mLock);
  mChatWith = name;
  return NS_OK;
}

// Needs the contacts and the chat service, so it runs from OnStarted and not while the command
// line is handled. Without --chat the name is empty and standard input is left unread.
void ovConsoleFrontEnd::StartChat() {
  std::string name;
  {
    std::lock_guard<std::mutex> lock(mLock);
    name = mChatWith;
  }
  if (name.empty()) return;
  // Before the chat is started, so that a window opened during StartChat already finds its party
  // chosen.
  ovConsoleChatWindow::ChooseParty(name);
  nsCOMPtr<ovIPeerAdapter> adapter = do_GetService(OV_PEERADAPTER_CONTRACTID);
  nsCOMPtr<ovIChatService> chat = do_GetService(OV_CHATSERVICE_CONTRACTID);
  nsCOMPtr<ovIResource> peer;
  // Success with a null peer is possible, so both the result and the pointer are tested.
  if (!adapter || !chat || NS_FAILED(adapter->GetPeerByCommonName(nsCString(name.c_str()), getter_AddRefs(peer))) ||
      !peer) {
    ovConsoleSay("cannot chat with " + name + ": not a contact");
    return;
  }
  nsCOMPtr<nsISupports> ignored;
  nsresult rv = chat->StartChat(peer, getter_AddRefs(ignored));
  if (NS_FAILED(rv)) {
    ovConsoleSay("cannot chat with " + name + ": " + Hex(rv));
    return;
  }
  // Standard input is read on a thread of its own; each line goes to the
  // main thread. The thread ends with the input (or the process).
  std::thread([] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.empty()) continue;
      // getline blocks, so it cannot run on the main thread, and the window may be called there
      // only. PROXY_ASYNC lets this thread go on reading without waiting for the line to be
      // handled.
      nsCOMPtr<nsIRunnable> typed = new TypedLine(line);
      nsCOMPtr<nsIRunnable> proxy;
      if (NS_FAILED(NS_GetProxyForObject(NS_UI_THREAD_EVENTQ, NS_GET_IID(nsIRunnable), typed, PROXY_ASYNC | PROXY_ALWAYS,
                                         getter_AddRefs(proxy))) ||
          NS_FAILED(proxy->Run()))
        return;
    }
  }).detach();
}

// Made on first use, under the lock, so that two threads asking at once get the same object. The
// lock is free again on return: callers use the share without it.
ovConsoleShare* ovConsoleFrontEnd::Share() {
  std::lock_guard<std::mutex> lock(mLock);
  if (!mShare) {
    // The share side lives no longer than we do: its listeners go at
    // "ovelandi-pre-shutdown".
    mShare = new ovConsoleShare([this] {
      // The callback locks for itself, so the share must not call it from within a call made under
      // mLock, such as StatusLines in WriteStatus.
      std::lock_guard<std::mutex> statusLock(mLock);
      WriteStatus();
    });
  }
  return mShare;
}

void ovConsoleFrontEnd::TellShare() {
  // Copied under the lock and handed over after it: Share() takes mLock too and would otherwise
  // wait for itself. The presence is not passed on.
  std::map<std::string, ovConsoleShare::Contact> contacts;
  {
    std::lock_guard<std::mutex> lock(mLock);
    for (const auto& [id, contact] : mContacts) contacts[id] = {contact.name, contact.relation};
  }
  Share()->OnContacts(contacts);
}

// The share options are taken first, then ours. A flag with bad arguments ends the handling at
// once, so the flags after it in this order are not looked at; wishes stored before it remain.
NS_IMETHODIMP ovConsoleFrontEnd::Handle(nsICommandLine* aCommandLine) {
  NS_ENSURE_ARG_POINTER(aCommandLine);
  nsresult rv = Share()->HandleCommandLine(aCommandLine);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = HandleAddContact(aCommandLine);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = HandleChat(aCommandLine);
  NS_ENSURE_SUCCESS(rv, rv);
  const bool accept = TakeFlag(aCommandLine, u"accept-contacts");
  const bool list = TakeFlag(aCommandLine, u"contacts");
  const bool import = TakeFlag(aCommandLine, u"import-contacts");
  {
    std::lock_guard<std::mutex> lock(mLock);
    // Or-ed with the old value: a further command line without the flag does not undo what an
    // earlier one asked for.
    mAcceptContacts = mAcceptContacts || accept;
    mListContacts = mListContacts || list;
    mImportAsked = mImportAsked || import;
  }
  PRInt32 at = -1;
  rv = aCommandLine->FindFlag(NS_LITERAL_STRING("sign-up"), PR_FALSE, &at);
  NS_ENSURE_SUCCESS(rv, rv);
  // Not having --sign-up is no error. It comes last, so this return skips nothing else.
  if (at < 0) return NS_OK;
  nsString name, email;
  if (NS_FAILED(aCommandLine->GetArgument(at + 1, name)) || NS_FAILED(aCommandLine->GetArgument(at + 2, email)) ||
      name.IsEmpty() || email.IsEmpty() || name.First() == u'-' || email.First() == u'-') {
    ovConsoleSay("--sign-up needs a user name and an e-mail address: --sign-up NAME EMAIL");
    aCommandLine->RemoveArguments(at, at);
    return NS_ERROR_INVALID_ARG;
  }
  // The flag and its two arguments, three entries in all: with the flag at 4, entries 4 to 6 go.
  aCommandLine->RemoveArguments(at, at + 2);
  std::lock_guard<std::mutex> lock(mLock);
  mSignUpName = NS_ConvertUTF16toUTF8(name).get();
  mSignUpEmail = NS_ConvertUTF16toUTF8(email).get();
  return NS_OK;
}

NS_IMETHODIMP ovConsoleFrontEnd::GetHelpInfo(nsACString& aHelpInfo) {
  aHelpInfo.AssignLiteral(
      "  --sign-up NAME EMAIL  sign a new user NAME up with the registrar (the password is asked)\n"
      "  --add-contact NAME|EMAIL [--message TEXT]  ask that user to be a contact once online\n"
      "  --import-contacts     list the contacts of the mail client's address books\n"
      "  --contacts            list the contacts (name, identity, relation, presence) once started\n"
      "  --accept-contacts     accept every contact that asks for a relation or invites us\n"
      "  --chat NAME           chat with that contact: typed lines are sent, /show /hide /delete,\n"
      "                        /topic TEXT\n");
  // The share's lines follow directly, so the text above has to end with a line break.
  aHelpInfo.Append(ovConsoleShare::HelpInfo());
  return NS_OK;
}

// Adding and removing go through the same lists, so they stay in step. Removing without an earlier
// add finds no proxy and leaves the relation topics alone.
void ovConsoleFrontEnd::Subscribe(bool aAdd) {
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
  if (!observers) return;
  for (const char* topic : kTopics) {
    // PR_FALSE asks for a strong reference: the observer service keeps this object alive until the
    // topic is removed.
    if (aAdd) observers->AddObserver(this, topic, PR_FALSE);
    else observers->RemoveObserver(this, topic);
  }
  // The relation topics come on the thread that handled the packet: they
  // are answered on the main thread, as the other topics are.
  nsCOMPtr<nsIObserver> proxy;
  {
    std::lock_guard<std::mutex> lock(mLock);
    if (aAdd && !mRelationProxy)
      NS_GetProxyForObject(NS_UI_THREAD_EVENTQ, NS_GET_IID(nsIObserver), static_cast<nsIObserver*>(this),
                           PROXY_ASYNC | PROXY_ALWAYS, getter_AddRefs(mRelationProxy));
    // The proxy is kept in a member because removal needs the very object that was added; a newly
    // made one might not be recognised. The local reference keeps it alive below after the member
    // is cleared.
    proxy = mRelationProxy;
    if (!aAdd) mRelationProxy = nullptr;
  }
  if (!proxy) return;
  for (const char* topic : kRelationTopics) {
    if (aAdd) observers->AddObserver(proxy, topic, PR_FALSE);
    else observers->RemoveObserver(proxy, topic);
  }
}

// aSubject is used for the relation topics only, where it is the peer concerned. Topics not named
// here end in OnNetworkTopic, which reads the online state anew and prints nothing for a topic it
// does not know.
NS_IMETHODIMP ovConsoleFrontEnd::Observe(nsISupports* aSubject, const char* aTopic, const PRUnichar*) {
  NS_ENSURE_ARG_POINTER(aTopic);
  if (!strcmp(aTopic, kStartupTopic)) {
    Subscribe(true);
  } else if (!strcmp(aTopic, kPostStartupTopic)) {
    OnStarted();
  } else if (!strcmp(aTopic, OV_PEER_POST_REGISTRATION)) {
    Refresh();
  } else if (!strcmp(aTopic, OV_PEER_RELATION_REQUEST) || !strcmp(aTopic, OV_PEER_RELATION_INVITE)) {
    OnAsked(aSubject, !strcmp(aTopic, OV_PEER_RELATION_INVITE));
  } else if (!strcmp(aTopic, OV_PEER_RELATION_ACCEPT) || !strcmp(aTopic, OV_PEER_RELATION_DECLINE)) {
    OnAnswered(aSubject, !strcmp(aTopic, OV_PEER_RELATION_ACCEPT));
  } else if (!strcmp(aTopic, kPreShutdownTopic)) {
    bool listening;
    {
      // The flag is taken and cleared in one step, so a repeated topic removes the listener once.
      // The presence service is then called without the lock, as OnPresenceChanged takes it.
      std::lock_guard<std::mutex> lock(mLock);
      listening = mListening;
      mListening = false;
    }
    nsCOMPtr<ovIPresenceService> presence = do_GetService(OV_PRESENCESERVICE_CONTRACTID);
    if (listening && presence) presence->RemovePresenceListener(EmptyCString(), this);
    Share()->Stop();
  } else if (!strcmp(aTopic, kShutdownTopic)) {
    // The observer service holds us: let go of it here.
    Subscribe(false);
  } else {
    OnNetworkTopic(aTopic);
  }
  return NS_OK;
}

// The order counts: the status file is set up before Refresh, which writes it for the first time,
// and Refresh comes before everything that relies on the contacts or our user id.
void ovConsoleFrontEnd::OnStarted() {
  nsCOMPtr<nsIProperties> directories = do_GetService(NS_DIRECTORY_SERVICE_CONTRACTID);
  nsCOMPtr<nsIFile> profile;
  if (directories)
    directories->Get(NS_APP_USER_PROFILE_50_DIR, NS_GET_IID(nsIFile), getter_AddRefs(profile));
  nsCString path;
  if (profile) profile->GetNativePath(path);
  {
    std::lock_guard<std::mutex> lock(mLock);
    // While mStatusFile is null, WriteStatus does nothing. Without a profile folder it stays null
    // and the console works on without the file.
    if (!path.IsEmpty()) mStatusFile = std::make_unique<ovConsoleStatusFile>(std::string(path.get()) + "/ovelandi/status");
  }
  if (path.IsEmpty()) ovConsoleSay("no profile folder: the status file is not kept");
  nsCOMPtr<ovIPresenceService> presence = do_GetService(OV_PRESENCESERVICE_CONTRACTID);
  // Listening starts before the contacts are read: the other way round, a change between the
  // reading and the listening would go unnoticed.
  if (presence && NS_SUCCEEDED(presence->AddPresenceListener(EmptyCString(), this))) {
    std::lock_guard<std::mutex> lock(mLock);
    mListening = true;
  }
  Refresh();
  bool list;
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(mLock);
    list = mListContacts;
    // ContactLines reads mContacts and so needs the lock; the lines are copied here and printed
    // after it is released.
    if (list) lines = ContactLines();
  }
  if (list) {
    ovConsoleSay("contacts: " + std::to_string(lines.size()));
    for (const std::string& line : lines) ovConsoleSay(line);
  }
  StartSignUp();
  StartImport();
  StartChat();
  Share()->Start();
  TellShare();
}

// Starts one import. mImport is set only after Begin has succeeded, so it both keeps the request
// alive and marks that an import was begun; a failed start leaves it null.
void ovConsoleFrontEnd::StartImport() {
  {
    std::lock_guard<std::mutex> lock(mLock);
    if (!mImportAsked || mImport) return;
  }
  nsresult rv;
  nsCOMPtr<ovIContactSource> source = do_CreateInstance(OV_THUNDERBIRDCONTACTSOURCE_CONTRACTID, &rv);
  nsCOMPtr<nsISupports> dataSource = do_GetService(OV_DATABASEDATASOURCE_CONTRACTID);
  // The class reaches nsISupports through several interfaces, so the cast picks one of them;
  // without it the conversion would be ambiguous.
  if (!dataSource) dataSource = static_cast<nsIObserver*>(this);
  nsCOMPtr<ovIContactImportRequest> request;
  // From here each step runs only if the one before succeeded, so the code printed below is that
  // of the first failure.
  if (NS_SUCCEEDED(rv)) rv = source->Import(dataSource, getter_AddRefs(request));
  // A plain pointer: "request" owns the object and has to outlive its use.
  ovConsoleContactImportRequest* ours = NS_SUCCEEDED(rv) ? ovConsoleContactImportRequest::FromRequest(request) : nullptr;
  if (NS_SUCCEEDED(rv) && !ours) rv = NS_ERROR_UNEXPECTED;
  if (NS_SUCCEEDED(rv)) rv = ours->Begin();
  if (NS_FAILED(rv)) {
    ovConsoleSay("contacts import failed (" + Hex(rv) + ")");
    return;
  }
  ovConsoleSay("importing contacts from " + std::string(source ? "Thunderbird" : "-"));
  std::lock_guard<std::mutex> lock(mLock);
  mImport = request;
}

// Comes through the relation proxy, hence on the main thread. In both cases the contacts are read
// anew before the line is printed, so the status file already shows the relation when the line
// appears.
void ovConsoleFrontEnd::OnAsked(nsISupports* aSubject, bool aInvitation) {
  nsCOMPtr<ovIResource> peer = do_QueryInterface(aSubject);
  if (!peer) return;
  nsCString id;
  peer->GetProperty(NS_LITERAL_CSTRING("CommonName"), id);
  const std::string asks = std::string(id.get()) + (aInvitation ? " invites us to be a contact" : " asks to be a contact");
  bool accept;
  {
    std::lock_guard<std::mutex> lock(mLock);
    // Copied out, because AcceptRelation and RefreshContacts below must run without the lock.
    accept = mAcceptContacts;
  }
  if (!accept) {
    RefreshContacts();
    ovConsoleSay(asks + " (start with --accept-contacts to accept)");
    return;
  }
  nsresult rv;
  nsCOMPtr<ovIPeerRelationService> relations = do_GetService(OV_PEERRELATIONSERVICE_CONTRACTID, &rv);
  // Before RefreshContacts, so that the relation read there is the one after the acceptance.
  if (NS_SUCCEEDED(rv)) rv = relations->AcceptRelation(peer);
  RefreshContacts();
  ovConsoleSay(asks + (NS_SUCCEEDED(rv) ? std::string(": accepted") : ": accepting failed (" + Hex(rv) + ")"));
}

void ovConsoleFrontEnd::OnAnswered(nsISupports* aSubject, bool aAccepted) {
  nsCOMPtr<ovIResource> peer = do_QueryInterface(aSubject);
  if (!peer) return;
  nsCString id;
  peer->GetProperty(NS_LITERAL_CSTRING("CommonName"), id);
  // Before the line, as in OnAsked: whoever reads the answer finds the new relation in the status
  // file.
  RefreshContacts();
  ovConsoleSay(std::string(id.get()) + (aAccepted ? " accepted us as a contact" : " declined us as a contact"));
}

// Also reports the registration when no sign-up was asked for: the user id if there is one, else
// how to sign up.
void ovConsoleFrontEnd::StartSignUp() {
  std::string name, email;
  {
    std::lock_guard<std::mutex> lock(mLock);
    if (mSignUpAsked) return;
    // Set before anything can fail, so the password is asked for at most once in a run, even after
    // an error or a cancelled prompt.
    mSignUpAsked = true;
    name = mSignUpName;
    email = mSignUpEmail;
  }
  nsresult rv;
  nsCOMPtr<ovIRegistrationClientService> registration = do_GetService(OV_REGISTRATIONCLIENTSERVICE_CONTRACTID, &rv);
  nsCOMPtr<ovIUserCredentials> credentials = do_GetService(OV_USERCREDENTIALS_CONTRACTID);
  PRInt32 status = 0;
  if (NS_SUCCEEDED(rv)) rv = registration->GetRegistrationStatus(&status);
  if (NS_FAILED(rv) || !credentials) {
    ovConsoleSay("the registration service is not available (" + Hex(rv) + ")");
    return;
  }
  // Tested before the name, so --sign-up on a registered profile only prints the existing user id
  // and changes nothing.
  if (status == 5) {
    nsCString id;
    credentials->GetUserId(id);
    ovConsoleSay("already registered as " + std::string(id.get()));
    return;
  }
  if (name.empty()) {
    ovConsoleSay("not registered: sign up with --sign-up NAME EMAIL");
    return;
  }
  const std::string userId = name + "@" OV_USERS_DOMAIN;
  nsCOMPtr<nsIPromptService> prompts = do_GetService(NS_PROMPTSERVICE_CONTRACTID, &rv);
  PRUnichar* password = nullptr;
  PRBool confirmed = PR_FALSE;
  if (NS_SUCCEEDED(rv)) {
    nsString text = NS_ConvertUTF8toUTF16(nsCString(("Password for " + userId + ":").c_str()));
    rv = prompts->PromptPassword(nullptr, u"Sign up", text.get(), &password, nullptr, nullptr, &confirmed);
  }
  // PromptPassword can succeed and still bring no password: the user may cancel or enter nothing.
  // The buffer may exist in those cases too, so FreeSecret runs on this path as well.
  if (NS_FAILED(rv) || !confirmed || !password || !*password) {
    FreeSecret(password);
    ovConsoleSay("sign-up cancelled: no password given");
    return;
  }
  nsCString narrow;
  {
    // The prompt's buffer is wiped as soon as it is copied, and the wide copy once it is
    // converted, which leaves "narrow" to be wiped after SetPassword.
    nsString wide(password);
    FreeSecret(password);
    CopyUTF16toUTF8(wide, narrow);
    nsSecretBuffer::Wipe(wide.BeginWriting(), wide.Length() * sizeof(PRUnichar));
  }
  // Register is given the e-mail address and the domain but no name or password: those go by way
  // of the credentials, so they are set first.
  credentials->SetUserName(nsCString(name.c_str()));
  credentials->SetPassword(narrow.get());
  nsSecretBuffer::Wipe(narrow.BeginWriting(), narrow.Length());
  ovConsoleSay("signing up as " + userId);
  rv = registration->Register(nsCString(email.c_str()), NS_LITERAL_CSTRING(OV_USERS_DOMAIN), EmptyCString(), this);
  if (NS_FAILED(rv)) {
    credentials->SetPassword("");
    ovConsoleSay("sign-up failed (" + Hex(rv) + ")");
  }
}

void ovConsoleFrontEnd::StartAddContact() {
  std::string who, message;
  {
    std::lock_guard<std::mutex> lock(mLock);
    // Called at each network-up, so the request is made only the first time. The mark is set
    // before the attempt: a failed one is not repeated when the network comes back.
    if (mAddContactAsked || mAddContact.empty()) return;
    mAddContactAsked = true;
    who = mAddContact;
    message = mAddContactMessage;
  }
  // A bare name is a user of our domain; another domain's address is an
  // e-mail address.
  const size_t at = who.find('@');
  // "bob" and "bob@" with our domain are asked by name; an address of another domain goes by
  // e-mail. The test for npos comes first, as at + 1 is meaningful only when an '@' was found.
  const bool byName = at == std::string::npos || who.substr(at + 1) == OV_USERS_DOMAIN;
  if (at == std::string::npos) who += "@" OV_USERS_DOMAIN;
  {
    std::lock_guard<std::mutex> lock(mLock);
    // Stored before the request is made, because OnAsyncResult names the contact from here and
    // could be called before that call returns.
    mAddContact = who;
  }
  nsresult rv;
  nsCOMPtr<ovIAddContactUtil> util = do_CreateInstance(OV_ADDCONTACTUTIL_CONTRACTID, &rv);
  if (NS_SUCCEEDED(rv)) {
    rv = byName ? util->AddContactByName(nsCString(who.c_str()), nsCString(message.c_str()), this)
                : util->AddContactByEmail(nsCString(who.c_str()), nsCString(message.c_str()), this);
  }
  if (NS_FAILED(rv)) ovConsoleSay("adding " + who + " as a contact failed (" + Hex(rv) + ")");
}

NS_IMETHODIMP ovConsoleFrontEnd::OnAsyncResult(nsISupports* aResult, nsISupports*, const char* aOperation,
                                               nsresult aStatus) {
  std::string who;
  {
    std::lock_guard<std::mutex> lock(mLock);
    who = mAddContact;
  }
  if (NS_FAILED(aStatus)) {
    // On failure aOperation is printed as the reason; it may be null or empty, so both are tested
    // before it is used.
    ovConsoleSay("adding " + who + " as a contact failed: " + (aOperation && *aOperation ? aOperation : "no reason given") +
                 " (" + Hex(aStatus) + ")");
    return NS_OK;
  }
  nsCOMPtr<ovIResource> contact = do_QueryInterface(aResult);
  nsCString id;
  if (contact) contact->GetProperty(NS_LITERAL_CSTRING("CommonName"), id);
  Refresh();
  ovConsoleSay("asked " + std::string(id.get()) + " to be a contact");
  return NS_OK;
}

NS_IMETHODIMP ovConsoleFrontEnd::OnProgress(const nsACString& aMessage) {
  // nsACString has no get(), so the text is copied into an nsCString first.
  ovConsoleSay("sign-up: " + std::string(nsCString(aMessage).get()));
  return NS_OK;
}

NS_IMETHODIMP ovConsoleFrontEnd::OnFinished(nsresult aResult, const nsACString& aMessage) {
  const std::string message = nsCString(aMessage).get();
  if (NS_FAILED(aResult)) {
    ovConsoleSay("sign-up failed: " + (message.empty() ? std::string("no reason given") : message) + " (" +
                 Hex(aResult) + ")");
    return NS_OK;
  }
  // Brings mUserId up to date from the credentials, so the name printed below is the one now held
  // there and not the one typed.
  Refresh();
  std::string id;
  {
    std::lock_guard<std::mutex> lock(mLock);
    id = mUserId;
  }
  ovConsoleSay("signed up as " + id);
  // The account is made; only its backup at the registrar failed.
  if (!message.empty()) ovConsoleSay("account backup: " + message);
  return NS_OK;
}

// Prints and records a change of a contact's presence. An id not in mContacts has the contacts
// read again; if it is still missing, it is no contact and is passed over.
NS_IMETHODIMP ovConsoleFrontEnd::OnPresenceChanged(ovIPeerPresence* aPresence) {
  NS_ENSURE_ARG_POINTER(aPresence);
  nsCString id;
  PRInt32 status = 0;
  aPresence->GetPeerCommonName(id);
  aPresence->GetPeerPresenceStatus(&status);
  const std::string key = id.get();
  std::map<std::string, Contact> contacts;
  bool known;
  {
    std::lock_guard<std::mutex> lock(mLock);
    known = mContacts.count(key) > 0;
  }
  // A contact stored since the last look: read the contacts anew, outside
  // the lock (the database may call back into listeners).
  if (!known) contacts = ReadContacts();
  std::lock_guard<std::mutex> lock(mLock);
  if (!known) {
    // The lock was free during the read and mContacts may have changed, so the presence is taken
    // from the map as it is now. Known contacts keep theirs, since ReadContacts does not fill it
    // in.
    for (auto& [peer, contact] : contacts)
      if (mContacts.count(peer)) contact.presence = mContacts[peer].presence;
    mContacts = std::move(contacts);
  }
  auto found = mContacts.find(key);
  if (found == mContacts.end()) return NS_OK;  // not one of our contacts
  // A status told twice is dropped: 3 followed by 3 gives one "is online" line and one write of
  // the file.
  if (found->second.presence == status) return NS_OK;
  found->second.presence = status;
  WriteStatus();
  ovConsoleSay(found->second.name + " (" + key + ") is " + PresenceWord(status));
  return NS_OK;
}

void ovConsoleFrontEnd::OnNetworkTopic(const char* aTopic) {
  nsCOMPtr<ovIOnlineService> online = do_GetService(OV_ONLINESERVICE_CONTRACTID);
  PRUint32 state = 0;
  nsCString hubName;
  if (online) {
    online->GetState(&state);
    online->GetHubName(hubName);
  }
  const std::string hub = hubName.IsEmpty() ? std::string() : HubAddress(hubName);
  // A unique_lock because it has to be released early on network-up: StartAddContact and Share
  // take mLock themselves. HubAddress is asked before it, so no service is called under the lock.
  std::unique_lock<std::mutex> lock(mLock);
  mOnlineState = state;
  mHub = hub;
  // The file first: whoever reads the line finds the file saying it too.
  WriteStatus();
  if (!strcmp(aTopic, OV_TOPIC_NETWORK_UP)) {
    ovConsoleSay("online (hub " + Field(hub) + ")");
    // The registrar and the contact are reached from here on.
    lock.unlock();
    StartAddContact();
    Share()->OnNetworkUp();
    return;
  }
  if (!strcmp(aTopic, OV_TOPIC_NETWORK_DOWN)) ovConsoleSay("offline");
  else if (!strcmp(aTopic, OV_TOPIC_NETWORK_CONNECTING)) ovConsoleSay("connecting");
  else if (!strcmp(aTopic, OV_TOPIC_NETWORK_MAINTENANCE)) ovConsoleSay("network maintenance");
}

// Gives "HOST:PORT" for the hub, the global address before the local one, else the hub's own name.
// A global address with port 0 is passed over; a local one with port 4000 then gives "HOST:4000".
std::string ovConsoleFrontEnd::HubAddress(const nsACString& aHubName) {
  const std::string name = nsCString(aHubName).get();
  nsCOMPtr<ovIHostInfoService> hosts = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID);
  nsCOMPtr<ovIHostInfoStructure> info;
  if (!hosts || NS_FAILED(hosts->GetCachedHostInfoStructure(name.c_str(), getter_AddRefs(info))) || !info)
    return name;
  for (int global = 1; global >= 0; --global) {
    nsCOMPtr<ovIIPAddress> address;
    if (global) info->GetGlobalAddress(getter_AddRefs(address));
    else info->GetLocalAddress(getter_AddRefs(address));
    nsCString host;
    PRInt32 port = 0;
    if (address && NS_SUCCEEDED(address->GetHost(host)) && !host.IsEmpty() && NS_SUCCEEDED(address->GetPort(&port)) &&
        port > 0)
      return std::string(host.get()) + ":" + std::to_string(port);
  }
  return name;
}

// Reads the peers from the database, without their presence, which the callers fill in. When a
// service or the query fails, a warning is logged and the map is empty.
std::map<std::string, ovConsoleFrontEnd::Contact> ovConsoleFrontEnd::ReadContacts() {
  std::map<std::string, Contact> contacts;
  nsresult rv;
  nsCOMPtr<ovIResourceDescManager> descriptions = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID, &rv);
  nsCOMPtr<ovIDatabaseService> database = do_GetService(OV_DATABASESERVICE_CONTRACTID, &rv);
  nsCOMPtr<ovIResourceDesc> peerType;
  nsCOMPtr<ovIResourceQuery> query = do_CreateInstance(OV_RESOURCEQUERY_CONTRACTID);
  nsCOMPtr<nsISimpleEnumerator> peers;
  if (!descriptions || !database || !query ||
      NS_FAILED(descriptions->GetDescription(NS_LITERAL_CSTRING("Peer"), getter_AddRefs(peerType))) ||
      NS_FAILED(query->SetItemDesc(peerType)) || NS_FAILED(database->ExecuteQuery(query, getter_AddRefs(peers))) ||
      !peers) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Contacts could not be read");
    return contacts;
  }
  std::string me;
  {
    std::lock_guard<std::mutex> lock(mLock);
    // Copied once, so the lock is not held while the database is walked.
    me = mUserId;
  }
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(peers->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    // The loop stops at the first failure; the contacts read up to there are still returned.
    if (NS_FAILED(peers->GetNext(getter_AddRefs(next)))) break;
    nsCOMPtr<ovIResource> peer = do_QueryInterface(next);
    if (!peer) continue;
    nsCString id, name, relation;
    peer->GetProperty(NS_LITERAL_CSTRING("CommonName"), id);
    peer->GetProperty(NS_LITERAL_CSTRING("Name"), name);
    if (id.IsEmpty() || me == id.get()) continue;  // our own Peer is no contact
    nsCOMPtr<ovIResource> metadata;
    // A peer without metadata stays a contact: its relation is empty and shows as "-" in the
    // status line.
    if (NS_SUCCEEDED(peer->GetMetadata(getter_AddRefs(metadata))) && metadata)
      metadata->GetProperty(NS_LITERAL_CSTRING("RelationStatus"), relation);
    Contact contact;
    std::string key = id.get();
    // The name the user gave the contact, else its user name.
    contact.name = name.IsEmpty() ? key.substr(0, key.find('@')) : std::string(name.get());
    contact.relation = relation.get();
    // The common name is the key: of two peers with the same one, the later replaces the earlier.
    contacts[key] = contact;
  }
  return contacts;
}

// Reads everything anew and, unlike RefreshContacts, takes the service's presence for known
// contacts too, without printing changes.
void ovConsoleFrontEnd::Refresh() {
  nsCOMPtr<ovIUserCredentials> credentials = do_GetService(OV_USERCREDENTIALS_CONTRACTID);
  nsCString id;
  if (credentials) credentials->GetUserId(id);
  {
    std::lock_guard<std::mutex> lock(mLock);
    // Must be set before ReadContacts, which leaves out the peer with this id; otherwise our own
    // entry would be listed as a contact.
    mUserId = id.get();
  }
  std::map<std::string, Contact> contacts = ReadContacts();
  nsCOMPtr<ovIPresenceService> presence = do_GetService(OV_PRESENCESERVICE_CONTRACTID);
  for (auto& [peer, contact] : contacts) {
    nsCOMPtr<ovIPeerPresence> now;
    if (presence && NS_SUCCEEDED(presence->GetPeerPresence(nsCString(peer.c_str()), nullptr, getter_AddRefs(now))) &&
        now)
      now->GetPeerPresenceStatus(&contact.presence);
  }
  nsCOMPtr<ovIOnlineService> online = do_GetService(OV_ONLINESERVICE_CONTRACTID);
  PRUint32 state = 0;
  nsCString hubName;
  if (online) {
    online->GetState(&state);
    online->GetHubName(hubName);
  }
  const std::string hub = hubName.IsEmpty() ? std::string() : HubAddress(hubName);
  {
    // All parts are replaced under one lock, so the file is not written with new contacts beside
    // an old online state. TellShare waits until the lock is free.
    std::lock_guard<std::mutex> lock(mLock);
    mContacts = std::move(contacts);
    mOnlineState = state;
    mHub = hub;
    WriteStatus();
  }
  TellShare();
}

// The caller holds mLock. The lines come in the order of the ids, as the map sorts them. Name "Ann
// Lee", no relation and presence 3 give "contact Ann_Lee ID - 3".
std::vector<std::string> ovConsoleFrontEnd::ContactLines() {
  std::vector<std::string> lines;
  for (const auto& [id, contact] : mContacts)
    lines.push_back("contact " + Field(contact.name) + " " + Field(id) + " " + Field(contact.relation) + " " +
                    std::to_string(contact.presence));
  return lines;
}

// The contacts and their relations anew. A known contact keeps the
// presence its listener last told (a fresh read could take a change before
// the listener hears it, and the change would never be printed); a contact
// new here takes the service's and is printed when it has one.
void ovConsoleFrontEnd::RefreshContacts() {
  std::map<std::string, Contact> contacts = ReadContacts();
  nsCOMPtr<ovIPresenceService> presence = do_GetService(OV_PRESENCESERVICE_CONTRACTID);
  for (auto& [peer, contact] : contacts) {
    nsCOMPtr<ovIPeerPresence> now;
    if (presence && NS_SUCCEEDED(presence->GetPeerPresence(nsCString(peer.c_str()), nullptr, getter_AddRefs(now))) &&
        now)
      now->GetPeerPresenceStatus(&contact.presence);
  }
  {
    std::lock_guard<std::mutex> lock(mLock);
    // Collected first and printed after WriteStatus, so the file already holds a new contact's
    // presence when its line appears.
    std::vector<std::string> told;
    for (auto& [peer, contact] : contacts) {
      auto known = mContacts.find(peer);
      if (known != mContacts.end()) contact.presence = known->second.presence;
      else if (contact.presence != 0)
        told.push_back(contact.name + " (" + peer + ") is " + PresenceWord(contact.presence));
    }
    mContacts = std::move(contacts);
    WriteStatus();
    for (const std::string& line : told) ovConsoleSay(line);
  }
  TellShare();
}

// The caller holds mLock. The content is built anew each time: user, online state with hub,
// contacts, then the share's lines. A failed write is logged and otherwise ignored by the callers.
void ovConsoleFrontEnd::WriteStatus() {
  if (!mStatusFile) return;
  std::vector<std::string> lines;
  lines.push_back("user " + Field(mUserId));
  lines.push_back("online " + std::to_string(mOnlineState) + " " + Field(mHub));
  for (std::string& line : ContactLines()) lines.push_back(std::move(line));
  // The member is used and not Share(), which would take the lock a second time.
  if (mShare)
    for (std::string& line : mShare->StatusLines()) lines.push_back(std::move(line));
  if (!mStatusFile->Write(lines))
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Status file %s could not be written", mStatusFile->Path().c_str());
}
