/*
 * Does two jobs for the console: it sends files and folders to contacts and mail addresses, and it
 * fetches shares that arrive. HandleCommandLine stores the request, Start registers for notices,
 * and callbacks drive the rest. Sending waits until OnContacts and OnEmailContact have found the
 * recipients; MaybeShare then lets DoShare run once. Receiving goes from CheckReceived, which
 * walks a share's lists, through StartMore and ResumeItem to OnItemStopped, which saves the file
 * or leaves it to the retry timer. mLock guards the state and is not recursive, so methods that
 * take it are called after it is released.
 */
#include "host/console/ovConsoleShare.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "host/console/ovConsoleOutput.h"
#include "file/src/ovFilePathSegment.h"
#include "mail/src/ovMailAddress.h"
#include "nsComponentManagerUtils.h"
#include "nsEnumeratorUtils.h"
#include "nsICommandLine.h"
#include "nsIEventQueueService.h"
#include "nsILocalFile.h"
#include "nsISimpleEnumerator.h"
#include "nsIURI.h"
#include "nsNetUtil.h"
#include "nsServiceManagerUtils.h"
#include "ovDeploymentSettings.h"
#include "ovIAddContactUtil.h"
#include "ovIDatabaseService.h"
#include "ovIFileCache.h"
#include "ovILocalDataCacheManager.h"
#include "ovIPeerAdapter.h"
#include "ovIResource.h"
#include "ovIResourceDesc.h"
#include "ovITransferViewUtil.h"
#include "ovIResourceDescManager.h"
#include "ovIResourceDownloadManager.h"
#include "ovIResourceQuery.h"
#include "ovIResourceValueList.h"
#include "ovITimer.h"
#include "ovIUriShare.h"
#include "ovIUriShareService.h"
#include "ovLog.h"

#define OV_LOG_MODULE "console"

namespace {

// A download that ended without its data (no source could be reached, or
// none was known yet: the sharer's source update comes after the file) is
// resumed this often at most, a second apart.
const int kMaxRetries = 120;
// With 120 retries of 1000 ms each, a file without a source is given up after about two minutes,
// plus whatever time the attempts themselves take.
const PRUint32 kRetryMs = 1000;
// Files downloading at once, as the engine's own download queue runs them:
// a share of thousands started at once opens as many connections to the
// sharer, which drops most of them before they are recognised.
const size_t kParallelDownloads = 3;
// How deep ItemsOf and WalkList follow nested lists, the attachments list being depth 0. The bound
// ends the recursion even when a list contains itself.
const int kMaxDepth = 64;

// The text needs 11 bytes, "0x", eight digits and the terminator, so the buffer suffices for any
// result; NS_ERROR_INVALID_ARG gives "0x80070057".
std::string Hex(nsresult aRv) {
  char code[16];
  snprintf(code, sizeof(code), "0x%08x", unsigned(aRv));
  return code;
}

// Makes a value one word of a status line, whose words are parted by blanks: "My Photos" becomes
// "My_Photos". An empty value becomes "-", since leaving it out would shift the words after it.
std::string Field(const std::string& aText) {
  if (aText.empty()) return "-";
  std::string word = aText;
  for (char& c : word)
    if (c == ' ' || c == '\t') c = '_';
  return word;
}

// The separator is put in once the text holds something, so "a" and "b" give "a, b" and an empty
// list gives an empty text.
std::string Joined(const std::vector<std::string>& aWords) {
  std::string text;
  for (const std::string& word : aWords) text += (text.empty() ? "" : ", ") + word;
  return text;
}

// The user part of an id: what the console calls a contact.
std::string UserOf(const std::string& aId) { return aId.substr(0, aId.find('@')); }

// A path that ends in a slash has no file name of its own: "/data/photos/" is first cut to
// "/data/photos" and then gives "photos". The root folder gives an empty name.
std::string Leaf(const std::string& aPath) {
  std::filesystem::path path(aPath);
  if (!path.has_filename()) path = path.parent_path();
  return path.filename().string();
}

// Null when the database service is missing. The result code of GetResource is not passed on, so
// callers have the pointer alone to test.
nsCOMPtr<ovIResource> Lookup(const std::string& aId) {
  nsCOMPtr<ovIDatabaseService> database = do_GetService(OV_DATABASESERVICE_CONTRACTID);
  nsCOMPtr<ovIResource> resource;
  if (database) database->GetResource(nsCString(aId.c_str()), getter_AddRefs(resource));
  return resource;
}

// A received item only once its row is stored: the receiver makes the
// live object before it reads the packet's values into it, and stores it
// after, so a lookup in between finds it without a name.
nsCOMPtr<ovIResource> Arrived(const std::string& aId) {
  nsCOMPtr<ovIDatabaseService> database = do_GetService(OV_DATABASESERVICE_CONTRACTID);
  PRBool stored = PR_FALSE;
  // A missing database or a failed query counts as "not stored" too: WalkList then reports the
  // share as not whole, and CheckReceived does not announce it with items missing.
  if (!database || NS_FAILED(database->ResourceExists(nsCString(aId.c_str()), &stored)) || !stored) return nullptr;
  return Lookup(aId);
}

// A null resource gives the empty string, so the result of a failed Lookup can be passed straight
// in; callers cannot tell that apart from a property that is empty.
std::string Property(ovIResource* aResource, const char* aName) {
  nsCString value;
  if (aResource) aResource->GetProperty(nsCString(aName), value);
  return value.get();
}

// A null resource or an unreadable list gives no values. A single value that cannot be read is
// left out, so the result can be shorter than the list's own count.
std::vector<std::string> Values(ovIResource* aResource, const char* aName) {
  std::vector<std::string> values;
  nsCOMPtr<ovIResourceValueList> list;
  PRUint32 count = 0;
  if (!aResource || NS_FAILED(aResource->GetPropertyValues(nsCString(aName), getter_AddRefs(list))) || !list ||
      NS_FAILED(list->GetCount(&count)))
    return values;
  for (PRUint32 i = 0; i < count; ++i) {
    nsCString value;
    if (NS_SUCCEEDED(list->GetValue(i, value))) values.emplace_back(value.get());
  }
  return values;
}

// False for a null resource and for a failed call as well, so it doubles as the null check after a
// Lookup.
bool IsOfType(ovIResource* aResource, const char* aType) {
  PRBool is = PR_FALSE;
  return aResource && NS_SUCCEEDED(aResource->IsOfType(nsCString(aType), &is)) && is;
}

// The Files of a share record, depth first, and its lists with aLists.
void ItemsOf(ovIResource* aList, int aDepth, bool aLists, std::vector<std::string>& aItems) {
  if (aDepth > kMaxDepth) return;
  // An id that finds no resource, or one that is neither a list nor a file, is passed over. An
  // item held by two lists is added twice; OnConfirmed puts the ids into a set, which counts it
  // once.
  for (const std::string& id : Values(aList, "Item")) {
    nsCOMPtr<ovIResource> item = Lookup(id);
    if (IsOfType(item, "FileList")) {
      if (aLists) aItems.push_back(id);
      ItemsOf(item, aDepth + 1, aLists, aItems);
    } else if (IsOfType(item, "File")) {
      aItems.push_back(id);
    }
  }
}

// Null when there is no message or no such child. Values turns that into an empty list, so ItemsOf
// and MarkSeen need no check of their own, while Walk tests it to tell "not here yet" from
// "empty".
nsCOMPtr<ovIResource> Attachments(ovIResource* aMessage) {
  nsCOMPtr<ovIResource> attachments;
  if (aMessage)
    aMessage->GetChild(nsCString(OV_RESOURCE_NS), nsCString("Attachments"), getter_AddRefs(attachments));
  return attachments;
}

}  // namespace

namespace {

// A share's total in the transfer views' units (the console module sees the
// library through its interfaces only, and they format whole lines).
std::string SizeText(PRUint64 aCount) {
  // The first test holds from 1048576 bytes on: either the upper half is in use or the lower half
  // exceeds 0xFFFFF. So 1023 gives "1023 B", 1536 gives "1.5 KB" and 1048576 gives "1.0 MB"; one
  // byte less than that is still in KB and rounds to "1024.0 KB".
  char text[32];
  if ((aCount >> 32) != 0 || (aCount & 0xFFFFFFFFu) > 0xFFFFFu)
    snprintf(text, sizeof(text), "%.1f MB", double(aCount) / 1048576.0);
  else if (aCount >= 1024)
    snprintf(text, sizeof(text), "%.1f KB", double(aCount) / 1024.0);
  else
    snprintf(text, sizeof(text), "%" PRIu64 " B", aCount);
  return text;
}

}  // namespace

// The same object is handed to several services as their listener. An interface missing from this
// list could not be reached through QueryInterface, even though the class implements it.
NS_IMPL_ISUPPORTS(ovConsoleShare, ovIBackgroundProcessProgressSink, ovIResourceShareListener,
                  ovIShareConfirmationListener, nsIRequestObserver, nsIProgressEventSink, ovITimerCallback)

const char* ovConsoleShare::HelpInfo() {
  return "  --share PATH... --with NAME...  share those files and folders with those contacts once they are\n"
         "                        established contacts (an e-mail address: a contact known by it only)\n"
         "  --email ADDRESS       (repeatable, with --share) also mail the share to that address, a recipient\n"
         "                        without the product\n"
         "  --share-message TEXT  (with --share) the personal message the share carries\n"
         "  --download-to DIR     download every share that arrives into DIR, in its folders' tree, and\n"
         "                        mark it seen once it is whole\n";
}

namespace {

// The arguments after aFlag up to the next flag; the flag and them taken
// off. -1: the flag is not there.
int TakeList(nsICommandLine* aCommandLine, const char16_t* aFlag, std::vector<std::string>& aValues) {
  // For "--share a b --with bob" the flag is at 0 and the scan stops at 3, so arguments 0 to 2 are
  // removed and 2 is returned. A flag with nothing after it returns 0, which HandleCommandLine
  // must tell from -1 to report a missing value.
  PRInt32 at = -1;
  if (NS_FAILED(aCommandLine->FindFlag(nsDependentString(aFlag), PR_FALSE, &at)) || at < 0) return -1;
  PRInt32 end = at + 1;
  for (;; ++end) {
    nsString argument;
    // The end of the command line, an empty argument or a leading dash ends the list. A path that
    // itself begins with a dash therefore has to be written as "./-name".
    if (NS_FAILED(aCommandLine->GetArgument(end, argument)) || argument.IsEmpty() || argument.First() == u'-') break;
    aValues.emplace_back(NS_ConvertUTF16toUTF8(argument).get());
  }
  // RemoveArguments takes an inclusive range, hence end - 1; without values that is the flag
  // alone.
  aCommandLine->RemoveArguments(at, end - 1);
  return int(aValues.size());
}

// Each "aFlag VALUE" taken off; false when one has no value.
bool TakeEach(nsICommandLine* aCommandLine, const char16_t* aFlag, std::vector<std::string>& aValues) {
  // Each round removes the flag it found, which is what ends the loop: the next FindFlag sees the
  // following occurrence or none.
  for (;;) {
    PRInt32 at = -1;
    if (NS_FAILED(aCommandLine->FindFlag(nsDependentString(aFlag), PR_FALSE, &at)) || at < 0) return true;
    nsString argument;
    const bool given =
        NS_SUCCEEDED(aCommandLine->GetArgument(at + 1, argument)) && !argument.IsEmpty() && argument.First() != u'-';
    // The flag goes even when its value is missing, but what follows it stays, since that is
    // another flag, an empty argument or the end of the line.
    aCommandLine->RemoveArguments(at, given ? at + 1 : at);
    if (!given) return false;
    aValues.emplace_back(NS_ConvertUTF16toUTF8(argument).get());
  }
}

}  // namespace

// Takes its flags off the command line before checking them, and touches no member until the
// checks have passed, so a refused command line leaves no half of a request behind. What was given
// is added to the lists already stored; the message and the download folder are replaced.
nsresult ovConsoleShare::HandleCommandLine(nsICommandLine* aCommandLine) {
  std::vector<std::string> paths, with, to, emails, messages;
  const int pathCount = TakeList(aCommandLine, u"share", paths);
  const int withCount = TakeList(aCommandLine, u"with", with);
  const bool emailsGiven = TakeEach(aCommandLine, u"email", emails);
  const bool messageGiven = TakeEach(aCommandLine, u"share-message", messages);
  const int toCount = TakeList(aCommandLine, u"download-to", to);
  if (!emailsGiven) {
    ovConsoleSay("--email needs an address: --email ADDRESS");
    return NS_ERROR_INVALID_ARG;
  }
  if ((pathCount >= 0 || withCount >= 0 || !emails.empty()) &&
      (pathCount <= 0 || withCount == 0 || (withCount < 0 && emails.empty()))) {
    ovConsoleSay("--share needs paths and the recipients: --share PATH... [--with NAME...] [--email ADDRESS]...");
    return NS_ERROR_INVALID_ARG;
  }
  // TakeEach gathers repeated flags, so a second --share-message shows up as a size above 1 and is
  // refused; none of the texts is silently dropped.
  if (!messageGiven || messages.size() > 1 || (!messages.empty() && pathCount <= 0)) {
    ovConsoleSay("--share-message needs one text and --share: --share PATH... --share-message TEXT");
    return NS_ERROR_INVALID_ARG;
  }
  // The address goes into the mail's header and the SMTP dialogue as it is.
  for (const std::string& email : emails) {
    if (!OV_IsPlainMailbox(nsCString(email.c_str()))) {
      ovConsoleSay("cannot mail " + email + ": not an e-mail address (NAME@DOMAIN)");
      return NS_ERROR_INVALID_ARG;
    }
  }
  if (toCount >= 0 && toCount != 1) {
    ovConsoleSay("--download-to needs one folder: --download-to DIR");
    return NS_ERROR_INVALID_ARG;
  }
  std::vector<std::string> absolute;
  for (const std::string& path : paths) {
    std::error_code error;
    // Made absolute here because the share itself is made later, from a callback, and must not
    // depend on the working directory at that time.
    const std::filesystem::path full = std::filesystem::absolute(path, error);
    if (error || !std::filesystem::exists(full, error)) {
      ovConsoleSay("cannot share " + path + ": no such file or folder");
      return NS_ERROR_FILE_NOT_FOUND;
    }
    absolute.push_back(full.lexically_normal().string());
  }
  std::lock_guard<std::mutex> lock(mLock);
  for (const std::string& path : absolute) {
    mPaths.push_back(path);
    mTitle += (mTitle.empty() ? "" : ", ") + Leaf(path);
  }
  for (const std::string& name : with) {
    // The name as typed is kept for the printed lines, while mWith gets the full common name,
    // which OnContacts compares with the keys of the contact map.
    mWithNames.push_back(name);
    mWith.push_back(name.find('@') == std::string::npos ? name + "@" OV_USERS_DOMAIN : name);
  }
  for (const std::string& email : emails) {
    // Addresses must be unique: their peers are kept in a map by address, and MaybeShare waits
    // until that map is as large as mEmails. With one address listed twice the map would stay at 1
    // of 2 and the share would never start.
    if (std::find(mEmails.begin(), mEmails.end(), email) != mEmails.end()) continue;
    mEmails.push_back(email);
    mWithNames.push_back(email);
  }
  if (!messages.empty()) mMessage = messages[0];
  if (toCount == 1) {
    std::error_code error;
    mDownloadTo = std::filesystem::absolute(to[0], error).lexically_normal().string();
  }
  return NS_OK;
}

// Call it after HandleCommandLine, as the stored paths and folder decide which services are asked.
// With neither given nothing is registered and mListening stays false, so Stop has nothing to
// undo.
void ovConsoleShare::Start() {
  bool share, download;
  {
    // The lock is released before any service is called: a listener that is told something during
    // its registration would otherwise wait for the lock its own caller holds.
    std::lock_guard<std::mutex> lock(mLock);
    share = !mPaths.empty();
    download = !mDownloadTo.empty();
    mListening = share || download;
  }
  if (share) {
    nsCOMPtr<ovIUriShareService> shares = do_GetService(OV_URISHARESERVICE_CONTRACTID);
    nsCOMPtr<ovIShareConfirmationService> confirmations = do_GetService(OV_SHARECONFIRMATIONSERVICE_CONTRACTID);
    if (!shares || NS_FAILED(shares->AddListener(this))) ovConsoleSay("sharing is not available");
    // Confirmations are optional: without that service the share still goes out, and just the
    // "downloaded" and "viewed" lines are missing.
    if (confirmations) confirmations->AddListener(this);
  }
  if (download) {
    nsCOMPtr<ovIResourceShareService> service = do_GetService(OV_RESOURCESHARESERVICE_CONTRACTID);
    nsCOMPtr<ovIResourceDownloadManager> downloads = do_GetService(OV_RESOURCEDOWNLOADMANAGER_CONTRACTID);
    if (!service || NS_FAILED(service->SetShareListener(this)) || !downloads) {
      ovConsoleSay("receiving shares is not available");
      return;
    }
    // The observer and the sink are added before ResumeStored, because resuming can end a
    // download, and a stop told before the registration would be lost.
    downloads->AddRequestObserver(this, nullptr);
    downloads->AddProgressSink(this);
    ResumeStored();
  }
}

// Shares that came in an earlier run are downloaded too.
void ovConsoleShare::ResumeStored() {
  // Looks through the stored resources of type "Message" and takes those whose metadata names a
  // sharer in "SharedBy"; the first name counts as the sender. If a service, the type or the query
  // is not to be had, earlier shares are not taken up, and nothing is printed.
  nsCOMPtr<ovIResourceDescManager> descriptions = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID);
  nsCOMPtr<ovIDatabaseService> database = do_GetService(OV_DATABASESERVICE_CONTRACTID);
  nsCOMPtr<ovIResourceDesc> messageType;
  nsCOMPtr<ovIResourceQuery> query = do_CreateInstance(OV_RESOURCEQUERY_CONTRACTID);
  nsCOMPtr<nsISimpleEnumerator> messages;
  if (!descriptions || !database || !query ||
      NS_FAILED(descriptions->GetDescription(nsCString("Message"), getter_AddRefs(messageType))) ||
      NS_FAILED(query->SetItemDesc(messageType)) || NS_FAILED(database->ExecuteQuery(query, getter_AddRefs(messages))) ||
      !messages)
    return;
  // The ids are collected first and checked after the enumeration has ended, so no download is
  // started while the query's results are still being read.
  std::vector<std::pair<std::string, std::string>> received;
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(messages->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    if (NS_FAILED(messages->GetNext(getter_AddRefs(next)))) break;
    nsCOMPtr<ovIResource> message = do_QueryInterface(next);
    nsCOMPtr<ovIResource> metadata;
    if (!message || NS_FAILED(message->GetMetadata(getter_AddRefs(metadata))) || !metadata) continue;
    const std::vector<std::string> sharers = Values(metadata, "SharedBy");
    if (sharers.empty()) continue;
    nsCString id;
    message->GetId(id);
    received.emplace_back(id.get(), sharers.front());
  }
  for (const auto& [id, sharer] : received) CheckReceived(id, sharer);
}

void ovConsoleShare::Stop() {
  {
    // Clearing mListening under the lock makes a second Stop, or one without a Start that had
    // work, return at once. The lock is then given up before the services are called.
    std::lock_guard<std::mutex> lock(mLock);
    if (!mListening) return;
    mListening = false;
  }
  nsCOMPtr<ovIUriShareService> shares = do_GetService(OV_URISHARESERVICE_CONTRACTID);
  if (shares) shares->RemoveListener(this);
  nsCOMPtr<ovIShareConfirmationService> confirmations = do_GetService(OV_SHARECONFIRMATIONSERVICE_CONTRACTID);
  if (confirmations) confirmations->RemoveListener(this);
  nsCOMPtr<ovIResourceShareService> service = do_GetService(OV_RESOURCESHARESERVICE_CONTRACTID);
  if (service) service->SetShareListener(nullptr);
  nsCOMPtr<ovIResourceDownloadManager> downloads = do_GetService(OV_RESOURCEDOWNLOADMANAGER_CONTRACTID);
  if (downloads) {
    downloads->RemoveRequestObserver(this);
    downloads->RemoveProgressSink(this);
  }
}

void ovConsoleShare::Changed() {
  // Call it without mLock: a callback that asks for StatusLines would wait for that lock for ever.
  if (mChanged) mChanged();
}

// Gives "share TITLE PROGRESS REMAINING" with the mail addresses after it, and "received TITLE
// FROM FILES BYTES DOWN" for an arrived share. Two roots "a.txt" and "b.txt" make the title
// "a.txt,_b.txt", as Field turns the blank after the comma into "_".
std::vector<std::string> ovConsoleShare::StatusLines() {
  std::lock_guard<std::mutex> lock(mLock);
  std::vector<std::string> lines;
  if (mShared) {
    std::string line = "share " + Field(mTitle) + " " + Field(mProgress) + " " + std::to_string(mRemaining);
    for (const std::string& email : mEmails) line += " " + email;
    lines.push_back(std::move(line));
  }
  for (const Received& share : mReceived) {
    if (!share.complete) continue;
    // BytesSoFar reads the set of running files, so it relies on the lock taken above.
    const PRUint64 down = BytesSoFar(share);
    lines.push_back("received " + Field(share.title) + " " + Field(share.from) + " " +
                    std::to_string(share.files.size()) + " " + std::to_string(share.bytes) + " " +
                    std::to_string(down));
  }
  return lines;
}

// --- sharing ---

void ovConsoleShare::OnContacts(const std::map<std::string, Contact>& aContacts) {
  {
    std::lock_guard<std::mutex> lock(mLock);
    // The contacts are looked at until every recipient has been found once. After that mWith holds
    // translated ids, and going through it again would search for the wrong thing.
    if (mPaths.empty() || mShared || mContactsReady) return;
    std::vector<std::string> ids;
    PRUint32 mailed = 0;
    for (const std::string& id : mWith) {
      auto found = aContacts.find(id);
      if (found != aContacts.end()) {
        // One contact that is not established yet ends the whole attempt. Nothing has been stored
        // so far, as ids and mailed are local, so the next call starts afresh.
        if (found->second.relation != "established") return;
        ids.push_back(id);
        continue;
      }
      // Someone without the product is a contact named by the address
      // (its "Name" is its e-mail), with no relation to establish.
      if (id.substr(id.find('@') + 1) == OV_USERS_DOMAIN) return;
      auto mail = std::find_if(aContacts.begin(), aContacts.end(),
                               [&](const auto& aContact) { return aContact.second.name == id; });
      if (mail == aContacts.end()) return;
      // The contact's key replaces the address, because DoShare looks peers up by common name. The
      // count tells OnProgress that a mail is part of the job.
      ids.push_back(mail->first);
      ++mailed;
    }
    // With --email alone mWith is empty, the loop does nothing and the first call already makes
    // the contacts ready; the share then waits for the addresses.
    mWith = ids;
    mMailCount = mailed;
    mContactsReady = true;
  }
  MaybeShare();
}

// The listener of one address's addition; the share outlives it.
class ovConsoleShare::EmailContact final : public ovIOperationListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIOPERATIONLISTENER
  EmailContact(ovConsoleShare* aShare, const std::string& aAddress) : mShare(aShare), mAddress(aAddress) {}

 private:
  ~EmailContact() = default;
  // A strong reference, so the share is still there when the answer comes. OnAsyncResult casts it
  // back to ovConsoleShare, which holds because the constructor accepts nothing else.
  nsCOMPtr<ovIBackgroundProcessProgressSink> mShare;
  const std::string mAddress;
};

NS_IMPL_ISUPPORTS(ovConsoleShare::EmailContact, ovIOperationListener)

NS_IMETHODIMP ovConsoleShare::EmailContact::OnAsyncResult(nsISupports* aResult, nsISupports*, const char* aOperation,
                                                         nsresult aStatus) {
  // A null or foreign result leaves peer null, and OnEmailContact treats a success without a peer
  // as a failure.
  nsCOMPtr<ovIResource> peer = do_QueryInterface(aResult);
  static_cast<ovConsoleShare*>(mShare.get())->OnEmailContact(mAddress, peer, aStatus, aOperation);
  return NS_OK;
}

void ovConsoleShare::OnNetworkUp() {
  std::vector<std::string> emails;
  {
    std::lock_guard<std::mutex> lock(mLock);
    // The addresses are asked for once in a run: mEmailsAsked keeps a later reconnection from
    // adding them again.
    if (mEmailsAsked || mEmails.empty()) return;
    mEmailsAsked = true;
    // A copy, since the loop runs without the lock: OnEmailContact, called below when a request
    // cannot be started, takes it itself.
    emails = mEmails;
  }
  for (const std::string& email : emails) {
    nsresult rv;
    nsCOMPtr<ovIAddContactUtil> util = do_CreateInstance(OV_ADDCONTACTUTIL_CONTRACTID, &rv);
    nsCOMPtr<ovIOperationListener> listener = new EmailContact(this, email);
    if (NS_SUCCEEDED(rv)) rv = util->CreateContactByEmail(nsCString(email.c_str()), listener);
    // A request that cannot even start is reported on the same path as a failed answer, so there
    // is one place that calls the share off.
    if (NS_FAILED(rv)) OnEmailContact(email, nullptr, rv, nullptr);
  }
}

void ovConsoleShare::OnEmailContact(const std::string& aAddress, ovIResource* aPeer, nsresult aStatus,
                                    const char* aReason) {
  // An address mailed before is a contact already: its Peer serves again.
  if (NS_FAILED(aStatus) && aPeer && aReason && !strcmp(aReason, "ERROR_ADDCONTACT_PEERALREADYADDED"))
    aStatus = NS_OK;
  // Keeps null out of mEmailPeers; DoShare puts those peers into the recipients' list without
  // testing them again.
  if (NS_SUCCEEDED(aStatus) && !aPeer) aStatus = NS_ERROR_NO_INTERFACE;
  if (NS_FAILED(aStatus)) {
    std::string title, names;
    {
      std::lock_guard<std::mutex> lock(mLock);
      // One failed address keeps the whole share from being made: nobody
      // gets half of what was asked.
      if (mEmailFailed) return;
      // Set once, and for good: later failures return above without a line, and MaybeShare refuses
      // the share even when the remaining addresses succeed.
      mEmailFailed = true;
      title = mTitle;
      names = Joined(mWithNames);
    }
    ovConsoleSay("cannot mail " + aAddress + ": " + (aReason && *aReason ? aReason : "no reason given") + " (" +
                 Hex(aStatus) + ")");
    ovConsoleSay("sharing \"" + title + "\" with " + names + " failed (" + Hex(aStatus) + ")");
    return;
  }
  nsCOMPtr<ovIPeerAdapter> adapter = do_GetService(OV_PEERADAPTER_CONTRACTID);
  // Without the adapter, or when it cannot tell, the address counts as mail only. Addresses known
  // to be otherwise go into mRegistered, which OnFinish leaves out of the "mailed" lines and
  // OnProgress out of its mail test.
  PRBool emailOnly = PR_TRUE;
  if (adapter && NS_FAILED(adapter->IsEmailOnly(aPeer, &emailOnly))) emailOnly = PR_TRUE;
  {
    std::lock_guard<std::mutex> lock(mLock);
    mEmailPeers[aAddress] = aPeer;
    if (!emailOnly) mRegistered.insert(aAddress);
  }
  MaybeShare();
}

void ovConsoleShare::MaybeShare() {
  {
    std::lock_guard<std::mutex> lock(mLock);
    // Both OnContacts and OnEmailContact end here, and whichever brings the last missing piece
    // starts the share. Test and mark happen under one lock, so two threads arriving together
    // cannot both go on to DoShare.
    if (mShared || !mContactsReady || mEmailFailed || mEmailPeers.size() < mEmails.size()) return;
    mShared = true;
  }
  DoShare();
}

// Works on copies without the lock. Every step runs only while rv is a success, so the first
// failure falls through to the single error line. mShared stays set then, and the share is not
// tried again in this run.
void ovConsoleShare::DoShare() {
  std::vector<std::string> paths, with, names;
  std::vector<nsCOMPtr<nsISupports>> peers, uris;
  std::string title, body;
  {
    std::lock_guard<std::mutex> lock(mLock);
    body = mMessage;
    paths = mPaths;
    with = mWith;
    names = mWithNames;
    title = mTitle;
    for (const std::string& email : mEmails) peers.emplace_back(mEmailPeers[email]);
  }
  nsresult rv;
  nsCOMPtr<ovIPeerAdapter> adapter = do_GetService(OV_PEERADAPTER_CONTRACTID, &rv);
  for (size_t i = 0; NS_SUCCEEDED(rv) && i < with.size(); ++i) {
    nsCOMPtr<ovIResource> peer;
    rv = adapter->GetPeerByCommonName(nsCString(with[i].c_str()), getter_AddRefs(peer));
    // A lookup that succeeds without a peer is made an error here, so the recipients' list never
    // holds null.
    if (NS_SUCCEEDED(rv) && !peer) rv = NS_ERROR_NOT_AVAILABLE;
    if (NS_SUCCEEDED(rv)) peers.emplace_back(peer);
  }
  for (size_t i = 0; NS_SUCCEEDED(rv) && i < paths.size(); ++i) {
    nsCOMPtr<nsILocalFile> file;
    nsCOMPtr<nsIURI> uri;
    rv = NS_NewNativeLocalFile(nsCString(paths[i].c_str()), PR_FALSE, getter_AddRefs(file));
    if (NS_SUCCEEDED(rv)) rv = NS_NewFileURI(getter_AddRefs(uri), file);
    if (NS_SUCCEEDED(rv)) uris.emplace_back(uri);
  }
  nsCOMPtr<nsISimpleEnumerator> peerList, uriList;
  if (NS_SUCCEEDED(rv)) rv = NS_NewArrayEnumerator(getter_AddRefs(peerList), std::move(peers));
  if (NS_SUCCEEDED(rv)) rv = NS_NewArrayEnumerator(getter_AddRefs(uriList), std::move(uris));
  nsCOMPtr<ovIUriShareService> shares = do_GetService(OV_URISHARESERVICE_CONTRACTID);
  if (NS_SUCCEEDED(rv) && !shares) rv = NS_ERROR_NOT_AVAILABLE;
  nsCOMPtr<ovIResource> message;
  if (NS_SUCCEEDED(rv)) rv = shares->Share(peerList, uriList, EmptyCString(), nsCString(body.c_str()), getter_AddRefs(message));
  if (NS_FAILED(rv)) {
    ovConsoleSay("sharing \"" + title + "\" with " + Joined(names) + " failed (" + Hex(rv) + ")");
    return;
  }
  nsCString id;
  message->GetId(id);
  {
    std::lock_guard<std::mutex> lock(mLock);
    // The id is known only after Share has returned, while notices may come earlier. OnBegin
    // therefore lets a share pass while mRecordId is empty; OnProgress and OnFinish compare the
    // ids strictly.
    mRecordId = id.get();
    mProgress = "Import";
    // Until the first progress notice every recipient counts as remaining: two names and one
    // address give 3.
    mRemaining = PRUint32(names.size());
  }
  Changed();
}

NS_IMETHODIMP ovConsoleShare::OnBegin(nsISupports* aProcess, PRInt64) {
  nsCOMPtr<ovIUriShare> share = do_QueryInterface(aProcess);
  nsCOMPtr<ovIResource> message;
  nsCString id;
  if (share && NS_SUCCEEDED(share->GetMessage(getter_AddRefs(message))) && message) message->GetId(id);
  std::string title, with;
  {
    std::lock_guard<std::mutex> lock(mLock);
    // A begin told for some other share is ignored once our own id is known.
    if (!mRecordId.empty() && mRecordId != id.get()) return NS_OK;
    title = mTitle;
    with = Joined(mWithNames);
  }
  ovConsoleSay("sharing \"" + title + "\" with " + with);
  return NS_OK;
}

// Status and line are both taken from the message's metadata and the counts given. Notices for
// another share, or without a share at all, change nothing.
NS_IMETHODIMP ovConsoleShare::OnProgress(nsISupports* aProcess, nsISupports*, PRInt64 aCurrent, PRInt64 aTotal) {
  nsCOMPtr<ovIUriShare> share = do_QueryInterface(aProcess);
  if (!share) return NS_OK;
  nsCOMPtr<ovIResource> message;
  nsCString id;
  if (NS_SUCCEEDED(share->GetMessage(getter_AddRefs(message))) && message) message->GetId(id);
  PRInt32 state = 0;
  share->GetState(&state);
  nsCOMPtr<ovIResource> metadata;
  if (message) message->GetMetadata(getter_AddRefs(metadata));
  const std::string progress = Property(metadata, "Progress");
  const PRUint32 remaining = PRUint32(Values(metadata, "RemainingPeers").size());
  std::string line;
  {
    std::lock_guard<std::mutex> lock(mLock);
    if (mRecordId != id.get()) return NS_OK;
    mProgress = progress;
    mRemaining = remaining;
    // The resources to import: the maximum is (n + 1) × peers + 2n while
    // importing (every recipient is a peer), and 8 more when a mail goes.
    const PRInt64 peers = PRInt64(mWith.size() + mEmails.size());
    const PRInt64 mail = mMailCount > 0 || mEmails.size() > mRegistered.size() ? 8 : 0;
    if (state == 1 && aTotal >= mail) {
      // Solves the formula above for n: 5 resources and 2 recipients give a maximum of 6 × 2 + 10
      // = 22, and (22 - 2) / (2 + 2) = 5. With a mail the maximum is 30, and taking off 8 first
      // gives 5 again.
      const PRInt32 total = PRInt32((aTotal - mail - peers) / (peers + 2));
      mImportTotal = total;
      // A line for each tenth, and the last.
      const PRInt32 tenth = total >= 10 ? total / 10 : 1;
      // With 100 to import a tenth is 10: after a line at 10, the count 15 is still in the same
      // tenth and stays silent, 20 speaks. Below 10 the step is 1, so every new count is told. The
      // last test keeps the same count from being printed twice.
      if (aCurrent >= 0 && aCurrent <= total && (aCurrent == total || aCurrent / tenth != mLastSaidImport / tenth) &&
          aCurrent != mLastSaidImport) {
        mLastSaidImport = PRInt32(aCurrent);
        line = "sharing \"" + mTitle + "\" with " + Joined(mWithNames) + ": " + std::to_string(aCurrent) + " of " +
               std::to_string(total) + " imported";
      }
    }
  }
  // The status file is brought up to date before the line is printed, and after the lock is
  // released.
  Changed();
  if (!line.empty()) ovConsoleSay(line);
  return NS_OK;
}

NS_IMETHODIMP ovConsoleShare::OnFinish(nsISupports* aProcess, nsISupports*, nsresult aCondition) {
  nsCOMPtr<ovIUriShare> share = do_QueryInterface(aProcess);
  nsCOMPtr<ovIResource> message;
  nsCString id;
  if (share && NS_SUCCEEDED(share->GetMessage(getter_AddRefs(message))) && message) message->GetId(id);
  nsCOMPtr<ovIResource> metadata;
  if (message) message->GetMetadata(getter_AddRefs(metadata));
  const std::string progress = Property(metadata, "Progress");
  const PRUint32 remaining = PRUint32(Values(metadata, "RemainingPeers").size());
  PRBool mailed = PR_FALSE;
  if (share && NS_FAILED(share->GetShareMailSent(&mailed))) mailed = PR_FALSE;
  std::vector<std::string> lines;
  std::string line;
  {
    std::lock_guard<std::mutex> lock(mLock);
    if (mRecordId != id.get()) return NS_OK;
    // The "mailed" lines come once, even when the end is told again; mSaidMailed remembers it.
    if (mailed && !mSaidMailed) {
      mSaidMailed = true;
      for (const std::string& email : mEmails)
        if (!mRegistered.count(email)) lines.push_back("mailed " + email);
    }
    // The job empties "Progress" after telling its end: a share that
    // succeeded has nothing left to do.
    mProgress = NS_SUCCEEDED(aCondition) ? std::string() : progress;
    // A failed share keeps the recipients it had not reached in the status line, together with the
    // step it stopped at.
    mRemaining = NS_SUCCEEDED(aCondition) ? 0 : remaining;
    line = NS_SUCCEEDED(aCondition) ? "share \"" + mTitle + "\" sent to " + Joined(mWithNames)
                                    : "share \"" + mTitle + "\" failed (" + Hex(aCondition) + ")";
  }
  // The file first: whoever reads the line finds the file saying it too.
  Changed();
  for (const std::string& mailedLine : lines) ovConsoleSay(mailedLine);
  ovConsoleSay(line);
  return NS_OK;
}

NS_IMETHODIMP ovConsoleShare::OnDownloaded(ovIResource* aResource, ovIResource* aPeer) {
  OnConfirmed(aResource, aPeer, false);
  return NS_OK;
}

NS_IMETHODIMP ovConsoleShare::OnViewed(ovIResource* aResource, ovIResource* aPeer) {
  OnConfirmed(aResource, aPeer, true);
  return NS_OK;
}

// A download covers every file of the share; a viewing the record, its
// lists and its files. The share's items are walked once (they are all
// there before any file goes out; a walk per confirmation costs a lookup
// per file of the share) and each contact's confirmations counted
// against them, those that came before the walk too.
void ovConsoleShare::OnConfirmed(ovIResource* aResource, ovIResource* aPeer, bool aViewed) {
  if (!aResource || !aPeer) return;
  nsCString itemId, peerId;
  aResource->GetId(itemId);
  aPeer->GetId(peerId);
  const std::string commonName = Property(aPeer, "CommonName");
  const std::string peer = peerId.get();
  // Picks one of two sets of books, for downloads or for viewings. The choice needs no lock, but
  // what is inside is read and changed under it.
  Confirmations& kind = aViewed ? mViewed : mDownloaded;
  std::string recordId;
  bool known;
  {
    std::lock_guard<std::mutex> lock(mLock);
    // insert fails for a repeated confirmation, so an item counts once per contact. Before the
    // items are known it is merely remembered, and the recount below picks it up.
    if (kind.by[peer].insert(itemId.get()).second && kind.items.count(itemId.get())) ++kind.count[peer];
    recordId = mRecordId;
    // While the share has no id yet the confirmation stays recorded and nothing is judged; a
    // contact whose line was printed needs no more work.
    if (recordId.empty() || kind.said.count(peer)) return;
    known = !kind.items.empty();
  }
  if (!known) {
    std::vector<std::string> items;
    // The walk looks up one resource after another, so it is made without the lock.
    ItemsOf(Attachments(Lookup(recordId)), 0, aViewed, items);
    // For three files in one folder a download needs 3 confirmations and a viewing 5: the files,
    // the folder's list and the record. The record is added only to a walk that found something;
    // alone it would make a single confirmation look like the whole share.
    if (aViewed && !items.empty()) items.push_back(recordId);
    std::lock_guard<std::mutex> lock(mLock);
    // Another thread may have walked in the meantime; the first result stays, and with it the
    // counts made from it.
    if (kind.items.empty()) {
      kind.items.insert(items.begin(), items.end());
      for (const auto& [someone, confirmed] : kind.by) {
        size_t count = 0;
        for (const std::string& item : confirmed) count += kind.items.count(item);
        kind.count[someone] = count;
      }
    }
  }
  std::string line;
  {
    std::lock_guard<std::mutex> lock(mLock);
    // The insert into said is the last test, so of two threads that see the count complete one
    // prints the line. Nothing is said while the walk has found no items.
    if (kind.items.empty() || kind.count[peer] < kind.items.size() || !kind.said.insert(peer).second) return;
    line = UserOf(commonName.empty() ? peer : commonName) + (aViewed ? " viewed \"" : " downloaded \"") + mTitle +
           "\"";
  }
  ovConsoleSay(line);
}

// --- receiving ---

NS_IMETHODIMP ovConsoleShare::OnResourceReceived(ovIResource* aResource, const nsACString& aPeerId) {
  if (!aResource) return NS_OK;
  nsCString id;
  aResource->GetId(id);
  // A resource of any type may come in here; CheckReceived goes on with a "Message" and drops the
  // rest.
  CheckReceived(id.get(), nsCString(aPeerId).get());
  return NS_OK;
}

// Shared by WalkList and Save, so the name announced for a single file is the one it is stored
// under.
nsresult ovConsoleShare::FileLeaf(ovIResource* aFile, nsACString& aLeaf) {
  return ovFilePathSegment::FileName(nsCString(Property(aFile, "Name").c_str()),
                                     nsCString(Property(aFile, "OriginalExtension").c_str()), aLeaf);
}

bool ovConsoleShare::WalkList(ovIResource* aList, std::vector<std::string> aFolders, int aDepth, Received& aShare) {
  // Lists below the limit are left out and do not make the share incomplete, as it would otherwise
  // never be announced.
  if (aDepth > kMaxDepth) return true;
  bool whole = true;
  for (const std::string& id : Values(aList, "Item")) {
    nsCOMPtr<ovIResource> item = Arrived(id);
    if (!item) {
      // The walk goes on past a missing item, but what it gathers is thrown away: CheckReceived
      // keeps a share only when the whole tree was there.
      whole = false;
      continue;
    }
    if (IsOfType(item, "FileList")) {
      // Every list works on its own copy of the folders, so a sibling read later does not inherit
      // them. "a.jpg" in "Day1" in "Trip" gets the folders Trip, Day1, while roots gets "Trip"
      // alone.
      std::vector<std::string> folders = aFolders;
      folders.push_back(Property(item, "Name"));
      if (aDepth == 0) aShare.roots.push_back(folders.back());
      // The call stands before "&& whole", so a list is walked even after an earlier item was
      // missing.
      whole = WalkList(item, folders, aDepth + 1, aShare) && whole;
    } else if (IsOfType(item, "File")) {
      // The name it is saved under, extension and all: the root's line
      // names the path that holds it.
      if (aDepth == 0) {
        nsCString leaf;
        aShare.roots.push_back(NS_SUCCEEDED(FileLeaf(item, leaf)) ? std::string(leaf.get()) : Property(item, "Name"));
      }
      Item file;
      file.id = id;
      file.folders = aFolders;
      PRInt64 size = 0;
      item->GetInt64Property(nsCString("Size"), &size);
      // A size that is missing or negative counts as 0 for now; OnItemStopped puts the real one in
      // once the file is there.
      file.size = size > 0 ? PRUint64(size) : 0;
      aShare.bytes += file.size;
      aShare.files.push_back(std::move(file));
    }
  }
  return whole;
}

bool ovConsoleShare::Walk(ovIResource* aMessage, Received& aShare) {
  nsCOMPtr<ovIResource> attachments = Attachments(aMessage);
  // A message without its attachments counts as not yet arrived. The attachments list itself is
  // depth 0 with no folders, so its name never becomes part of a path.
  if (!attachments) return false;
  return WalkList(attachments, {}, 0, aShare);
}

void ovConsoleShare::CheckReceived(const std::string& aMessageId, const std::string& aPeerId) {
  {
    std::lock_guard<std::mutex> lock(mLock);
    // Without --download-to arriving shares are not announced either.
    if (mDownloadTo.empty()) return;
    for (const Received& share : mReceived)
      if (share.messageId == aMessageId && share.complete) return;
  }
  nsCOMPtr<ovIResource> message = Lookup(aMessageId);
  if (!IsOfType(message, "Message")) return;
  Received share;
  share.messageId = aMessageId;
  nsCOMPtr<ovIResource> peer = Lookup(aPeerId);
  const std::string commonName = Property(peer, "CommonName");
  share.from = commonName.empty() ? aPeerId : commonName;
  if (!Walk(message, share)) return;  // more is on its way
  share.complete = true;
  share.began = std::chrono::steady_clock::now();
  share.title = Joined(share.roots);
  // The line is built before the share is moved into mReceived, as the move leaves its texts and
  // files unspecified.
  std::string line = UserOf(share.from) + " shared \"" + share.title + "\": " + std::to_string(share.files.size()) +
                     (share.files.size() == 1 ? " file, " : " files, ") + SizeText(share.bytes);
  {
    std::lock_guard<std::mutex> lock(mLock);
    // Looked up again because the lock was open during the walk: of two threads that walked the
    // same message, the second leaves here and the share is listed once.
    for (const Received& known : mReceived)
      if (known.messageId == aMessageId) return;
    mReceived.push_back(std::move(share));
  }
  Changed();
  ovConsoleSay(line);
  std::vector<Item*> items;
  Received* added = nullptr;
  {
    std::lock_guard<std::mutex> lock(mLock);
    added = &mReceived.back();
    for (Item& item : added->files) items.push_back(&item);
  }
  // Items live as long as the console: mReceived is a list that only grows,
  // and each share's files never change once complete.
  nsCOMPtr<ovIResourceDownloadManager> downloads = do_GetService(OV_RESOURCEDOWNLOADMANAGER_CONTRACTID);
  for (Item* item : items) {
    nsCOMPtr<ovIResource> file = Lookup(item->id);
    nsCOMPtr<ovIResourceDownloader> downloader;
    if (downloads && file) downloads->GetDownloader(file, getter_AddRefs(downloader));
    std::lock_guard<std::mutex> lock(mLock);
    item->downloader = downloader;
    // OnStopRequest, OnProgress and OnStatus are given nothing but the request; this map leads
    // them from its downloader back to the share and the file.
    if (downloader) mByDownloader[downloader.get()] = {added, item};
  }
  StartMore();
}

void ovConsoleShare::StartMore() {
  {
    std::lock_guard<std::mutex> lock(mLock);
    // A file saved at once (already downloaded) comes back here from
    // ResumeItem: the loop below goes on with the next.
    if (mStarting) return;
    mStarting = true;
  }
  for (;;) {
    Item* next = nullptr;
    Received* owner = nullptr;
    {
      std::lock_guard<std::mutex> lock(mLock);
      // Shares are served in the order they came, and a later one gets a slot once the earlier
      // ones have no file left to start. nextItem moves on with every pick, so a file is started
      // from here once; resuming it later is OnTimer's work.
      for (Received& share : mReceived) {
        if (mActive >= kParallelDownloads) break;
        if (!share.complete || share.nextItem >= share.files.size()) continue;
        owner = &share;
        next = &share.files[share.nextItem++];
        next->started = true;
        share.running.insert(next);
        ++mActive;
        break;
      }
      if (!next) {
        // Cleared under the same lock that found nothing to start. A slot freed before that is
        // seen by this loop, and one freed afterwards finds mStarting false and begins a loop of
        // its own.
        mStarting = false;
        return;
      }
    }
    ResumeItem(*owner, *next);
  }
}

void ovConsoleShare::Release(Received& aShare, Item& aItem) {
  // Call it under mLock. The slot is given back only when the file was still among the running
  // ones, so releasing a file twice cannot raise the number of downloads above the limit. The
  // callers go on to StartMore to fill the slot.
  if (aShare.running.erase(&aItem) && mActive > 0) --mActive;
}

PRUint64 ovConsoleShare::BytesSoFar(const Received& aShare) {
  // Call it under mLock. Finished files count with their size through doneBytes, running ones with
  // what their downloader reports; a file must not be in both, or it would count twice.
  PRUint64 done = aShare.doneBytes;
  // Only a running file has bytes that are not saved yet.
  for (const Item* item : aShare.running) {
    PRUint64 bytes = 0;
    if (item->downloader) item->downloader->GetDownloadedBytes(&bytes);
    done += bytes;
  }
  return done;
}

void ovConsoleShare::ResumeItem(Received& aShare, Item& aItem) {
  nsCOMPtr<ovIResourceDownloader> downloader;
  {
    std::lock_guard<std::mutex> lock(mLock);
    downloader = aItem.downloader;
  }
  if (!downloader) {
    {
      std::lock_guard<std::mutex> lock(mLock);
      Release(aShare, aItem);
      // A failed file is not tried again, and as the share is finished only when every file is
      // done, that share is not marked seen in this run.
      aItem.failed = true;
    }
    ovConsoleSay("cannot download " + aItem.id + ": no downloader");
    StartMore();
    return;
  }
  // Called without the lock, because resuming can lead back into OnStopRequest, which takes it.
  const nsresult rv = downloader->Resume();
  // Already downloaded: saved at once.
  if (rv == NS_ERROR_ABORT) {
    OnItemStopped(downloader);
  } else if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Resuming %s failed: 0x%08x", aItem.id.c_str(), unsigned(rv));
    {
      std::lock_guard<std::mutex> lock(mLock);
      Release(aShare, aItem);
      aItem.failed = true;
    }
    // Within StartMore's own loop this returns at once and the loop goes on; when OnTimer resumed
    // the file, it is what fills the free slot.
    StartMore();
  }
}

NS_IMETHODIMP ovConsoleShare::OnStartRequest(nsIRequest*, nsISupports*) { return NS_OK; }

NS_IMETHODIMP ovConsoleShare::OnStopRequest(nsIRequest* aRequest, nsISupports*, nsresult) {
  nsCOMPtr<ovIResourceDownloader> downloader = do_QueryInterface(aRequest);
  // The status passed to this method is not used: OnItemStopped asks the downloader, whose codes
  // tell a cancelled download from one without a source.
  if (downloader) OnItemStopped(downloader);
  return NS_OK;
}

void ovConsoleShare::OnItemStopped(ovIResourceDownloader* aDownloader) {
  nsresult status = NS_OK;
  aDownloader->GetStatus(&status);
  const PRUint32 code = PRUint32(status);
  const bool completed = code == ovIResourceDownloader::DISPLAY_COMPLETED || code == ovIResourceDownloader::COMPLETED;
  std::string directory;
  Item* found = nullptr;
  Received* owner = nullptr;
  {
    std::lock_guard<std::mutex> lock(mLock);
    auto known = mByDownloader.find(aDownloader);
    if (known != mByDownloader.end()) {
      owner = known->second.first;
      found = known->second.second;
    }
    // Downloads that are not from a received share are unknown here. For ours, a stop told again
    // after the file was settled must not release or count it once more.
    if (!found || found->done || found->failed) return;
    directory = mDownloadTo;
  }
  if (!completed) {
    if (code == ovIResourceDownloader::CANCELED) {
      {
        std::lock_guard<std::mutex> lock(mLock);
        Release(*owner, *found);
        found->failed = true;
      }
      ovConsoleSay("download of " + found->id + " cancelled");
      StartMore();
      return;
    }
    // Any end other than completed or cancelled is taken as passing and tried again, up to the
    // limit.
    RetryLater(*owner, *found, true);
    return;
  }
  // Copying can take long, so it is done without the lock, with the folder's name copied
  // beforehand.
  const nsresult saved = Save(*found, directory);
  // The size the announcement counted may have come before the File's own
  // ("Size" can be stored after the share listed it): count what arrived.
  PRInt64 size = 0;
  nsCOMPtr<ovIResource> stored = Lookup(found->id);
  if (stored) stored->GetInt64Property(nsCString("Size"), &size);
  std::vector<std::string> lines;
  std::string seen;
  {
    std::lock_guard<std::mutex> lock(mLock);
    if (size > 0 && PRUint64(size) != found->size) {
      // A file announced with 0 bytes in a share of 1000 that turns out to have 500 makes the
      // total 1000 - 0 + 500 = 1500. Without this the percentage would pass 100.
      owner->bytes = owner->bytes - found->size + PRUint64(size);
      found->size = PRUint64(size);
    }
    // Release comes before doneBytes grows, both under one lock, so BytesSoFar sees the file
    // either as running or as done.
    Release(*owner, *found);
    found->done = true;
    owner->doneBytes += found->size;
    if (NS_FAILED(saved)) lines.push_back("saving " + found->id + " failed (" + Hex(saved) + ")");
    SayProgress(*owner, false);
    bool all = true;
    for (const Item& item : owner->files) all = all && item.done;
    // finished lets the closing lines and the marking happen once for a share.
    if (all && !owner->finished) {
      owner->finished = true;
      seen = owner->messageId;
      SayProgress(*owner, true);
      for (const std::string& root : owner->roots)
        lines.push_back("downloaded \"" + root + "\" to " + (std::filesystem::path(directory) / root).string());
    }
  }
  // MarkSeen looks up and changes stored resources, so it waits until the lock is released.
  if (!seen.empty()) MarkSeen(seen);
  Changed();
  for (const std::string& line : lines) ovConsoleSay(line);
  StartMore();
}

void ovConsoleShare::MarkSeen(const std::string& aMessageId) {
  // Breadth first over the lists; a list met twice is marked once.
  std::vector<std::string> pending{aMessageId};
  std::set<std::string> marked;
  nsCOMPtr<ovIResource> attachments = Attachments(Lookup(aMessageId));
  for (const std::string& id : Values(attachments, "Item")) pending.push_back(id);
  // Runs by index because the body appends to pending, which can move the vector's contents and
  // would break an iterator.
  for (size_t i = 0; i < pending.size(); ++i) {
    if (!marked.insert(pending[i]).second) continue;
    nsCOMPtr<ovIResource> item = Lookup(pending[i]);
    nsCOMPtr<ovIResource> metadata;
    if (!item || NS_FAILED(item->GetMetadata(getter_AddRefs(metadata))) || !metadata) continue;
    // The message itself is the first entry, so it is marked along with its lists and files. A
    // failure is logged and the remaining items are still marked.
    const nsresult rv = metadata->SetBoolProperty(nsCString("New"), PR_FALSE);
    if (NS_FAILED(rv))
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Marking %s seen failed with result 0x%08x", pending[i].c_str(),
                     unsigned(rv));
    if (IsOfType(item, "FileList"))
      for (const std::string& id : Values(item, "Item")) pending.push_back(id);
  }
}

void ovConsoleShare::RetryLater(Received& aShare, Item& aItem, bool aStopped) {
  bool retry;
  std::string id;
  {
    std::lock_guard<std::mutex> lock(mLock);
    if (aItem.done || aItem.failed) return;
    // The old value is compared: calls 1 to 120 see 0 to 119 and retry, the 121st gives up. While
    // it waits the file stays in running and keeps its download slot, which is where OnTimer finds
    // it.
    retry = aItem.retries++ < kMaxRetries;
    if (!retry) {
      Release(aShare, aItem);
      aItem.failed = true;
    } else if (aStopped) {
      // The two marks differ in OnTimer: a stopped file is resumed at the next tick, whereas one
      // that merely reported no source waits until its downloader is no longer pending.
      aItem.stopped = true;
    } else {
      aItem.retry = true;
    }
    id = aItem.id;
  }
  if (!retry) {
    ovConsoleSay("download of " + id + " stopped: no source");
    StartMore();
    return;
  }
  ScheduleRetry();
}

void ovConsoleShare::ScheduleRetry() {
  {
    std::lock_guard<std::mutex> lock(mLock);
    // One timer serves all waiting files, so a second request while it is set adds nothing; the
    // tick goes through every running file.
    if (mTimerSet) return;
    mTimerSet = true;
  }
  nsCOMPtr<ovITimer> timer = do_GetService(OV_TIMER_CONTRACTID);
  if (!timer || NS_FAILED(timer->ScheduleOnTimer(kRetryMs, NS_UI_THREAD_EVENTQ, this, nullptr))) {
    std::lock_guard<std::mutex> lock(mLock);
    // Taken back when the timer could not be set, or no later retry would ever ask for one.
    mTimerSet = false;
  }
}

// Copies the downloaded data into the folder, under the lists that hold
// it; names from the sharer become safe segments.
nsresult ovConsoleShare::Save(const Item& aItem, const std::string& aDirectory) {
  nsresult rv;
  nsCOMPtr<ovILocalDataCacheManager> caches = do_GetService(OV_LOCALDATACACHEMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> file = Lookup(aItem.id);
  NS_ENSURE_TRUE(file, NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<ovIFileCache> cache;
  rv = caches->GetDataCacheAs(file, getter_AddRefs(cache));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsILocalFile> data;
  rv = cache->GetFile(getter_AddRefs(data));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(data, NS_ERROR_NOT_AVAILABLE);
  nsCString source;
  data->GetNativePath(source);
  nsCOMPtr<nsILocalFile> target;
  rv = NS_NewNativeLocalFile(nsCString(aDirectory.c_str()), PR_FALSE, getter_AddRefs(target));
  NS_ENSURE_SUCCESS(rv, rv);
  for (const std::string& folder : aItem.folders) {
    // Goes down one folder for each list that holds the file, making a safe segment of each name
    // before it becomes part of the path.
    rv = ovFilePathSegment::Append(target, nsCString(folder.c_str()));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCString leaf;
  rv = FileLeaf(file, leaf);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = target->AppendNative(leaf);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString path;
  target->GetNativePath(path);
  const std::filesystem::path to(path.get());
  std::error_code error;
  // Folders that already exist are no error here, so the files of one share can be saved into the
  // same tree one after another.
  std::filesystem::create_directories(to.parent_path(), error);
  if (error) return NS_ERROR_FILE_ACCESS_DENIED;
  // Written beside, then renamed: a reader never sees half a file.
  const std::filesystem::path partial = to.string() + ".part";
  // Overwriting matters for a ".part" left by a run that broke off. The partial file lies in the
  // target's own folder, so the rename stays on one file system; it replaces a file of that name
  // already there.
  std::filesystem::copy_file(source.get(), partial, std::filesystem::copy_options::overwrite_existing, error);
  if (!error) std::filesystem::rename(partial, to, error);
  if (error) {
    // The removal overwrites error, which is why a fixed code is returned below.
    std::filesystem::remove(partial, error);
    return NS_ERROR_FILE_ACCESS_DENIED;
  }
  return NS_OK;
}

NS_IMETHODIMP ovConsoleShare::OnTimer(const char*, nsISupports*) {
  std::vector<std::pair<Received*, Item*>> again;
  bool waiting = false;
  {
    std::lock_guard<std::mutex> lock(mLock);
    // Cleared first, so that a retry asked for from now on, including the one at the end of this
    // method, can set the timer again.
    mTimerSet = false;
    for (Received& share : mReceived)
      for (Item* item : share.running) {
        if (item->done || item->failed || !item->downloader) continue;
        PRBool pending = PR_FALSE;
        item->downloader->IsPending(&pending);
        // A download told stopped may still say it is pending (its status
        // is "no sources"): it is resumed all the same. One that ended for
        // want of a source is resumed once its protocols stopped.
        if (item->stopped || !pending) {
          item->stopped = false;
          item->retry = false;
          // The files are collected here and resumed after the lock is released: ResumeItem takes
          // the lock, and it can change the running sets this loop goes through.
          again.emplace_back(&share, item);
        } else if (item->retry) {
          waiting = true;
        }
      }
  }
  for (auto& [share, item] : again) ResumeItem(*share, *item);
  // Files whose protocols are still stopping are looked at again a second later. That wait does
  // not use up one of their retries, which RetryLater alone counts.
  if (waiting) ScheduleRetry();
  return NS_OK;
}

NS_IMETHODIMP ovConsoleShare::OnProgress(nsIRequest* aRequest, nsISupports*, PRUint64, PRUint64) {
  nsCOMPtr<ovIResourceDownloader> downloader = do_QueryInterface(aRequest);
  if (!downloader) return NS_OK;
  std::lock_guard<std::mutex> lock(mLock);
  auto known = mByDownloader.find(downloader.get());
  // The byte counts passed in concern one file, so they are not used; SayProgress adds up the
  // whole share, under the lock held here.
  if (known != mByDownloader.end()) SayProgress(*known->second.first, false);
  return NS_OK;
}

// A download whose protocols found no source ends silently (the status
// becomes inactive, no stop is told): it is resumed later like one stopped
// without its data, or it would never be tried again.
NS_IMETHODIMP ovConsoleShare::OnStatus(nsIRequest* aRequest, nsISupports*, nsresult aStatus, const PRUnichar*) {
  // Other statuses need nothing: the end of a download is told through OnStopRequest.
  if (PRUint32(aStatus) != ovIResourceDownloader::NOSOURCES) return NS_OK;
  nsCOMPtr<ovIResourceDownloader> downloader = do_QueryInterface(aRequest);
  if (!downloader) return NS_OK;
  Received* owner = nullptr;
  Item* found = nullptr;
  {
    std::lock_guard<std::mutex> lock(mLock);
    auto known = mByDownloader.find(downloader.get());
    if (known != mByDownloader.end()) {
      owner = known->second.first;
      found = known->second.second;
    }
  }
  if (found) RetryLater(*owner, *found, false);
  return NS_OK;
}

// Call it under mLock; it also keeps the lines of several threads in the order of their
// percentages.
void ovConsoleShare::SayProgress(Received& aShare, bool aForce) {
  const PRUint64 done = BytesSoFar(aShare);
  // The share's own speed since its downloads began: a finished file's
  // downloader tells none.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - aShare.began).count();
  const PRInt64 speed = seconds > 0 && done > 0 ? PRInt64(double(done) / seconds) : -1;
  // 1500 of 4000 bytes give 37. A share without bytes counts as 100, which also avoids the
  // division by zero.
  const int percent = aShare.bytes ? int(done * 100 / aShare.bytes) : 100;
  // Progress is told when the whole percent changes. A forced call passes this test, and is
  // dropped below only when 100 was reached before, so the end is not told twice.
  if (!aForce && percent == aShare.lastPercent) return;
  if (aForce && aShare.lastPercent == 100 && percent == 100) return;
  aShare.lastPercent = percent;
  // The time left in milliseconds: 3000 bytes at 1500 a second give 2000. It is capped at the
  // largest 32-bit value, about 24 days, and is -1 when the speed is unknown or nothing is left.
  const PRInt32 left = speed > 0 && aShare.bytes > done ? PRInt32(std::min<PRUint64>((aShare.bytes - done) * 1000 / PRUint64(speed), 0x7fffffff)) : -1;
  // Lines begin once bytes flow: the views' texts take their arguments in
  // an order that needs a known speed.
  if (speed <= 0) return;
  nsCOMPtr<ovITransferViewUtil> views = do_GetService(OV_TRANSFERVIEWUTIL_CONTRACTID);
  nsCString text;
  if (!views || NS_FAILED(views->Init()) || NS_FAILED(views->FormatProgressText(done, aShare.bytes, speed, left, text)))
    return;
  ovConsoleSay(text.get());
}
