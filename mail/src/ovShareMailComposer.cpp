#include "mail/src/ovShareMailComposer.h"

#include "mail/src/ovMessageResource.h"
#include "mail/src/ovShareMailText.h"
#include "nsComponentManagerUtils.h"
#include "nsIDOMElement.h"
#include "nsIDOMParser.h"
#include "nsIDOMSerializer.h"
#include "nsIEventQueueService.h"
#include "nsIPipe.h"
#include "nsISimpleEnumerator.h"
#include "nsIURL.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "ovDeploymentSettings.h"
#include "ovIBinaryStorage.h"
#include "ovIFileLoader.h"
#include "ovIImage.h"
#include "ovIMailPartHeader.h"
#include "ovIPeerAdapter.h"
#include "ovLog.h"

#define OV_LOG_MODULE "mail"

namespace {

using ovShareMailText::Declaration;
using ovShareMailText::Entity;

const char kPropertiesURL[] = "chrome://ovelandi/locale/mail/ovShareEmail.properties";
const char kPreamble[] = "This is a multi-part message in MIME format.";
const std::string kDomain = OV_SHARE_MAIL_CID_DOMAIN;

// 253 bytes: the XHTML DTD by its public id, then the locale's entities.
const char kProlog[] =
    "<!DOCTYPE html [\n"
    "<!ENTITY % xhtmlDTD PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\"\n"
    "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\n"
    "%xhtmlDTD;\n"
    "<!ENTITY % shareEmailLocaleDTD SYSTEM \"chrome://ovelandi/locale/mail/ovShareEmail.dtd\">\n"
    "%shareEmailLocaleDTD;\n";
static_assert(sizeof(kProlog) - 1 == 253, "the prolog's length");

const char* const kDecorations[] = {"logo",       "box1",    "box1bottom", "box1left",    "box1right",
                                    "box2bottom", "box2top", "button",     "buttonRight", "thumbBack"};
const char* const kFilmPictures[] = {"filmBottom", "filmLeft", "filmRight", "filmTop"};

std::string Decoration(const char* aName) { return std::string(aName) + "@" + kDomain; }
std::string Icon(const std::string& aType) { return aType + "@mime." + kDomain; }

std::string Str(const nsACString& aText) { return std::string(aText.BeginReading(), aText.Length()); }

std::string ImageValue(const std::string& aContentID) {
  return "<img border='0' vspace='5' src='cid:" + aContentID + "' alt=''/>";
}

std::string FilmImage(const char* aName, int aWidth, int aHeight) {
  return "<img src='cid:" + Decoration(aName) + "' width='" + std::to_string(aWidth) + "' height='" +
         std::to_string(aHeight) + "' border='0'/>";
}

// The thumbnail framed by the four film pictures, 23 lines.
std::string FilmStripValue(const std::string& aContentID) {
  const std::string lines[] = {
      "<table width='92' height='75' border='0' cellpadding='0' cellspacing='0'>",
      "<tr>",
      "<td height='10' colspan='3'>",
      FilmImage("filmTop", 92, 10),
      "</td>",
      "</tr>",
      "<tr>",
      "<td width='14' height='54'>",
      FilmImage("filmLeft", 14, 54),
      "</td>",
      "<td width='64' height='54'>",
      "<img border='0' src='cid:" + aContentID + "' alt=''/>",
      "</td>",
      "<td width='14'>",
      FilmImage("filmRight", 14, 54),
      "</td>",
      "</tr>",
      "<tr>",
      "<td height='11' colspan='3'>",
      FilmImage("filmBottom", 92, 11),
      "</td>",
      "</tr>",
      "</table>",
  };
  static_assert(sizeof(lines) / sizeof(lines[0]) == 23, "the film strip's lines");
  std::string value;
  for (const std::string& line : lines) {
    if (!value.empty()) value += "\n";
    value += line;
  }
  return value;
}

std::string JoinLink() { return std::string("http://") + OV_WEB_SITE_HOST + "/join/@@EMAILENCODED@@"; }

}  // namespace

NS_IMPL_ISUPPORTS(ovShareMailComposer, ovIShareMailComposer, ovIBackgroundProcess, ovIBackgroundProcessControl,
                  ovIMailFileObserver)

// --- the composer's own interface ---

NS_IMETHODIMP ovShareMailComposer::Init() {
  NS_ENSURE_TRUE_LOGGED(mProgressState == eCreated || mProgressState == eFinished,
                        "mProgressState == eCreated || mProgressState == eFinished", NS_ERROR_UNEXPECTED);
  nsresult rv;
  nsCOMPtr<ovIResourceDescManager> descManager = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIStringBundleService> bundles = do_GetService(NS_STRINGBUNDLE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIStringBundle> bundle;
  rv = bundles->CreateBundle(kPropertiesURL, getter_AddRefs(bundle));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIMailFilesRepository> repository = do_GetService(OV_MAILFILESREPOSITORY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIMIMEService> mime = do_GetService(NS_MIMESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBase64Utils> base64 = do_GetService(OV_BASE64UTILS_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIUTF8Utils> utf8 = do_GetService(OV_UTF8UTILS_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIPeerAdapter> peers = do_GetService(OV_PEERADAPTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> me;
  rv = peers->GetMyPeer(getter_AddRefs(me));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(me, "myPeer", NS_ERROR_UNEXPECTED);
  nsCString inviter;
  rv = me->GetProperty(NS_LITERAL_CSTRING("Name"), inviter);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBackgroundProcessRunner> runner = do_CreateInstance(OV_BACKGROUNDPROCESSRUNNER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = runner->SetProcess(this, PR_FALSE);
  NS_ENSURE_SUCCESS(rv, rv);

  mDescManager = descManager;
  mBundle = bundle;
  mRepository = repository;
  mMIMEService = mime;
  mBase64 = base64;
  mUTF8 = utf8;
  mInviterName = inviter;
  mRunner = runner;
  mProgressState = eInitialized;
  return NS_OK;
}

NS_IMETHODIMP ovShareMailComposer::Compose(nsISimpleEnumerator* aResources, const nsACString& aSubject,
                                           const nsACString& aMessage) {
  NS_ENSURE_TRUE_LOGGED(aResources, "resources", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(mProgressState == eInitialized, "mProgressState == eInitialized", NS_ERROR_NOT_INITIALIZED);
  std::vector<nsCOMPtr<ovIResource>> shares;
  PRBool more = PR_FALSE;
  nsresult rv;
  while (shares.size() < kMaxShares && NS_SUCCEEDED(aResources->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> element;
    rv = aResources->GetNext(getter_AddRefs(element));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIResource> share = do_QueryInterface(element, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE_LOGGED(share, "share", NS_ERROR_NO_INTERFACE);
    nsCString id;
    share->GetId(id);
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Adding share %s", id.get());
    shares.push_back(share);
  }
  NS_ENSURE_TRUE_LOGGED(!shares.empty(), "mShares.Count() > 0", NS_ERROR_FAILURE);

  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIEventQueue> queue;
  rv = queues->ResolveEventQueue(NS_UI_THREAD_EVENTQ, getter_AddRefs(queue));
  NS_ENSURE_SUCCESS(rv, rv);

  mShares = std::move(shares);
  mMessage = aMessage;
  mEscapedMessage.Assign(HtmlText(aMessage, 0).c_str());
  mSubject = aSubject;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Started composing mail for %u shares", unsigned(mShares.size()));
  rv = mRunner->Start(queue);
  if (NS_FAILED(rv)) mShares.clear();
  NS_ENSURE_SUCCESS(rv, rv);
  // Composing from here on, though the runner's first step is still queued:
  // neither a second Compose nor Init may replace the shares or the runner.
  mProgressState = eCreatingWrapper;
  return NS_OK;
}

// --- the runner's controls, forwarded ---

OV_IMPL_OVIBACKGROUNDPROCESSCONTROL_FORWARD(ovShareMailComposer, mRunner, NS_ERROR_NULL_POINTER)

// --- the process ---

NS_IMETHODIMP ovShareMailComposer::GetProgress(PRInt64* aProgressMax) {
  NS_ENSURE_TRUE_LOGGED(aProgressMax, "aProgressMax", NS_ERROR_NULL_POINTER);
  *aProgressMax = kProgressTotal;
  return NS_OK;
}

NS_IMETHODIMP ovShareMailComposer::ProcessInit() {
  mProgressState = eCreatingWrapper;
  mFilesLeft = 0;
  mWaiting = false;
  return NS_OK;
}

NS_IMETHODIMP ovShareMailComposer::GetLoopCondition(PRBool* aLoopCondition) {
  NS_ENSURE_TRUE_LOGGED(aLoopCondition, "aLoopCondition", NS_ERROR_NULL_POINTER);
  *aLoopCondition = mProgressState != eFinished;
  return NS_OK;
}

NS_IMETHODIMP ovShareMailComposer::ProcessLoop(nsISupports** aItem) {
  if (aItem) *aItem = nullptr;
  nsresult rv;
  switch (mProgressState) {
    case eCreatingWrapper:
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Creating mail contents wrapper");
      rv = CreateWrapper();
      break;
    case eWritingCommon:
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Writing DTD prolog and common entities");
      rv = WriteCommonEntities();
      break;
    case eWritingThumbnails:
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Writing DTD entities for thumbnails");
      rv = WriteThumbnailEntities();
      break;
    case eLoadingPictures:
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Loading share mail contents pictures");
      rv = LoadPictures();
      break;
    case eWritingEpilog:
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Writing DTD epilog");
      rv = WriteEpilog();
      break;
    case eWaitingForFiles:
      rv = WaitForFiles();
      break;
    case eParsing:
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Parsing mail");
      rv = ParseMail();
      break;
    case eSerializing:
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Serializing mail");
      rv = SerializeMail();
      break;
    default:
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Unexpected progress state %u", unsigned(mProgressState));
      return NS_ERROR_UNEXPECTED;
  }
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Step %u of composing failed with 0x%08x", unsigned(mProgressState),
                 unsigned(rv));
    return rv;
  }
  ++mProgressState;
  return NS_OK;
}

NS_IMETHODIMP ovShareMailComposer::ProcessFinish(nsresult aStatus, nsISupports** aResult) {
  if (aResult) *aResult = nullptr;
  nsresult rv = NS_OK;
  if (NS_SUCCEEDED(aStatus)) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Share mail composed");
    if (!mMail) {
      NS_LOG_FAILED_CHECK("NS_ENSURE_TRUE(%s) failed", "mMail");
      rv = NS_ERROR_UNEXPECTED;
    } else if (aResult) {
      NS_ADDREF(*aResult = mMail);
    }
  } else {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Background process failed with 0x%08x, state %u", unsigned(aStatus),
                 unsigned(mProgressState));
  }
  End(aStatus);
  return rv;
}

void ovShareMailComposer::End(nsresult aStatus) {
  if (mProgressState != eFinished && NS_FAILED(aStatus)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Composing failed with result 0x%08x", unsigned(aStatus));
    if (mRunner) mRunner->Cancel(aStatus);
  }
  // The last step reaches the end state by itself: what it leaves is
  // dropped here all the same, or a reused composer would find it.
  mProgressState = eFinished;
  // The caller holds the mail by now; nothing of this composition is kept.
  mMail = nullptr;
  mRelatedPart = nullptr;
  mHTMLPart = nullptr;
  mMailDocument = nullptr;
  mTemplateURI = nullptr;
  mHTMLOutputStream = nullptr;
  mHTMLInputStream = nullptr;
  mShares.clear();
  mAddedCIDs.clear();
  mWaiting = false;
}

// --- the steps ---

nsresult ovShareMailComposer::CreateWrapper() {
  NS_ENSURE_TRUE_LOGGED(!mMail, "!mMail", NS_ERROR_UNEXPECTED);
  nsresult rv;
  nsCOMPtr<ovIMailMessage> mail = do_CreateInstance(OV_MAILMESSAGE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mail->Init(NS_LITERAL_CSTRING("multipart/alternative"), mSubject);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mail->SetContents(NS_LITERAL_CSTRING(kPreamble));
  NS_ENSURE_SUCCESS(rv, rv);

  nsCString plain(mMessage);
  if (!plain.IsEmpty()) plain.AppendLiteral("\n\n***\n\n");
  nsCString invitation, warning;
  ovMessageResource(mBundle, "PLAINTEXT_MESSAGE", mInviterName).GetMessageUTF8(invitation);
  ovMessageResource(mBundle, "PLAINTEXT_WARNING").GetMessageUTF8(warning);
  plain.Append(invitation);
  plain.AppendLiteral("\n\n\n");
  plain.Append(warning);
  rv = mail->AddTextSubpart(NS_LITERAL_CSTRING("text/plain"), plain, nullptr);
  NS_ENSURE_SUCCESS(rv, rv);

  nsCOMPtr<ovIMailPart> related;
  rv = mail->AddSubpart(getter_AddRefs(related));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = related->SetHeader(NS_LITERAL_CSTRING("Content-Type"), NS_LITERAL_CSTRING("multipart/related"), nullptr);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIMailPart> html;
  rv = related->AddTextSubpart(NS_LITERAL_CSTRING("text/html"), EmptyCString(), getter_AddRefs(html));
  NS_ENSURE_SUCCESS(rv, rv);

  nsCOMPtr<nsIAsyncInputStream> in;
  nsCOMPtr<nsIAsyncOutputStream> out;
  mHTMLInputStream = nullptr;
  mHTMLOutputStream = nullptr;
  rv = NS_NewPipe2(getter_AddRefs(in), getter_AddRefs(out), PR_TRUE, PR_TRUE, 4096, PR_UINT32_MAX);
  NS_ENSURE_SUCCESS(rv, rv);

  mMail = mail;
  mRelatedPart = related;
  mHTMLPart = html;
  mHTMLInputStream = in;
  mHTMLOutputStream = out;
  return NS_OK;
}

PRUint32 ovShareMailComposer::Print(const std::string& aText) {
  // The terminating NUL alone is no chunk to write.
  if (aText.empty() || !mHTMLOutputStream) return 0;
  PRUint32 total = 0;
  while (total < aText.size()) {
    PRUint32 written = 0;
    nsresult rv = mHTMLOutputStream->Write(aText.data() + total, PRUint32(aText.size() - total), &written);
    if (NS_FAILED(rv) || written == 0) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Write to stream failed with 0x%08x, written %u",
                   unsigned(NS_FAILED(rv) ? rv : NS_BASE_STREAM_WOULD_BLOCK), unsigned(total + written));
      return 0;
    }
    total += written;
  }
  return total;
}

nsresult ovShareMailComposer::PrintOrFail(const std::string& aText) {
  PRUint32 processed = Print(aText);
  NS_ENSURE_TRUE_LOGGED(processed > 0, "processed > 0", NS_ERROR_FAILURE);
  return NS_OK;
}

std::string ovShareMailComposer::HtmlText(const nsACString& aText, PRUint32 aLimit) {
  nsCString clean;
  nsresult rv = mUTF8 ? mUTF8->CleanUTF8(aText, clean) : NS_ERROR_NOT_INITIALIZED;
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "CleanupUTF8String(..) failed with 0x%08x", unsigned(rv));
    clean = aText;
  }
  return ovShareMailText::HtmlText(Str(clean), aLimit);
}

nsresult ovShareMailComposer::WriteCommonEntities() {
  NS_ENSURE_TRUE_LOGGED(mHTMLOutputStream, "mHTMLOutputStream", NS_ERROR_UNEXPECTED);
  const bool noMessage = mEscapedMessage.IsEmpty();
  const std::string lines[] = {
      kProlog,
      Declaration(Entity::kGetfilesUrl, 0, JoinLink()),
      Declaration(Entity::kMessage, 0, Str(mEscapedMessage)),
      Declaration(Entity::kInvitationAlign, 0, noMessage ? "middle" : "top"),
      Declaration(Entity::kInvitationEnd, 0, noMessage ? "" : ":"),
      Declaration(Entity::kInviter, 0, HtmlText(mInviterName, 0)),
      Declaration(Entity::kTitle, 0, HtmlText(mSubject, 80)),
  };
  for (const std::string& line : lines) {
    PRUint32 written = Print(line);
    NS_ENSURE_TRUE_LOGGED(written > 0, "written > 0", NS_ERROR_FAILURE);
  }
  return NS_OK;
}

nsresult ovShareMailComposer::WriteThumbnailEntities() {
  NS_ENSURE_TRUE_LOGGED(mHTMLOutputStream, "mHTMLOutputStream", NS_ERROR_UNEXPECTED);
  PRUint32 place = 0;
  for (const nsCOMPtr<ovIResource>& share : mShares) {
    nsresult rv = WritePlace(share, place);
    if (NS_FAILED(rv)) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "WriteThumbnailEntities(..) failed with 0x%08x", unsigned(rv));
      continue;
    }
    ++place;
  }
  const PRUint32 filled = place;
  PRUint32 last = filled == 0 ? 0 : filled - 1;
  if (filled == 0) OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "No thumbnails in mail !");
  for (PRUint32 i = 0; i < kMaxShares; ++i) {
    if (Print(Declaration(Entity::kPad0, int(i), i < last ? "20" : "0")) == 0)
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Not written any padding for place %u", unsigned(i));
  }
  PRUint32 written = Print(Declaration(Entity::kGetfilesMessage, 0,
                                       mShares.size() > 1 ? "&ov.mail.share.get_these_files;"
                                                          : "&ov.mail.share.get_this_file;"));
  NS_ENSURE_TRUE_LOGGED(written > 0, "written > 0", NS_ERROR_FAILURE);
  for (PRUint32 i = filled; i < kMaxShares; ++i) {
    nsresult rv = WriteDummy(i);
    if (NS_FAILED(rv))
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "WriteDummyThumbnail(..) failed with 0x%08x", unsigned(rv));
  }
  return NS_OK;
}

nsresult ovShareMailComposer::WritePlace(ovIResource* aShare, PRUint32 aPlace) {
  nsCString id;
  aShare->GetId(id);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Writing DTD entities for thumbnail of resource %s to place %u", id.get(),
              unsigned(aPlace));
  NS_ENSURE_TRUE_LOGGED(mDescManager, "mDescManager", NS_ERROR_NOT_INITIALIZED);
  // A type no grammar describes (an installation without links) is no
  // match rather than a failure, so the next type is still asked.
  auto isOfType = [&](const char* aType) {
    PRBool result = PR_FALSE;
    nsresult rv = mDescManager->IsResourceOfType(aShare, nsDependentCString(aType), &result);
    if (NS_FAILED(rv))
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "No type %s for %s (0x%08x)", aType, id.get(), unsigned(rv));
    return NS_SUCCEEDED(rv) && result;
  };
  const bool isFile = isOfType("File");
  const bool isLink = !isFile && isOfType("Link");
  const bool isFolder = !isFile && !isLink && isOfType("FileList");
  nsresult rv;
  if (isFile)
    rv = WriteFile(aShare, aPlace);
  else if (isLink)
    rv = WriteLink(aShare, aPlace);
  else if (isFolder)
    rv = WriteFolder(aShare, aPlace);
  else {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Unknown resource type of %s", id.get());
    return NS_ERROR_UNEXPECTED;
  }
  NS_ENSURE_SUCCESS(rv, rv);
  const int place = int(aPlace);
  for (const std::string& line : {Declaration(Entity::kShow0, place, "108"), Declaration(Entity::kShow1, place, "162"),
                                  Declaration(Entity::kShow2, place, "107")}) {
    rv = PrintOrFail(line);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

nsresult ovShareMailComposer::WriteFile(ovIResource* aShare, PRUint32 aPlace) {
  const int place = int(aPlace);
  nsCString name, extension, mimeType;
  nsresult rv = aShare->GetProperty(NS_LITERAL_CSTRING("Name"), name);
  NS_ENSURE_SUCCESS(rv, rv);
  if (NS_FAILED(aShare->GetProperty(NS_LITERAL_CSTRING("OriginalExtension"), extension))) extension.Truncate();
  nsCString fullName(name);
  if (!extension.IsEmpty()) {
    fullName.Append('.');
    fullName.Append(extension);
  }
  if (NS_FAILED(aShare->GetProperty(NS_LITERAL_CSTRING("MimeType"), mimeType)) || mimeType.IsEmpty()) {
    mimeType.Truncate();
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "No MIME type for share");
  } else {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Share has MIME type %s", mimeType.get());
  }
  std::string major = Str(mimeType);
  major = major.substr(0, major.find('/'));
  if (major != "image" && major != "video" && major != "audio" && major != "text") major = "file";

  nsCOMPtr<ovIBinaryStorage> thumbnail;
  PRUint32 thumbnailLength = 0;
  if (NS_SUCCEEDED(aShare->GetBinaryProperty(NS_LITERAL_CSTRING("Thumbnail"), getter_AddRefs(thumbnail))) &&
      thumbnail) {
    if (NS_FAILED(thumbnail->GetLength(&thumbnailLength))) thumbnailLength = 0;
  }

  std::string picture;
  if (thumbnailLength == 0) {
    const std::string icon = Icon(major);
    rv = RequestFile(icon);
    NS_ENSURE_SUCCESS(rv, rv);
    picture = ImageValue(icon);
  } else {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Using pregenerated thumbnail of size %u", unsigned(thumbnailLength));
    nsCString id;
    rv = aShare->GetId(id);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCString fileName("tb");
    fileName.Append(name);
    fileName.AppendLiteral(".jpg");
    nsCOMPtr<nsIStorageStream> contents = static_cast<nsIStorageStream*>(thumbnail.get());
    if (major == "video") {
      // The film strip frames a thumbnail of its own, 64 by 54 at most.
      nsCOMPtr<nsIInputStream> in;
      rv = thumbnail->NewInputStream(0, getter_AddRefs(in));
      NS_ENSURE_SUCCESS(rv, rv);
      nsCOMPtr<ovIImage> image = do_CreateInstance(OV_IMAGE_CONTRACTID, &rv);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = image->LoadFromStream(in);
      NS_ENSURE_SUCCESS(rv, rv);
      nsCOMPtr<ovIImage> small;
      rv = image->CreateThumbnail(64, 54, 1, getter_AddRefs(small));
      NS_ENSURE_SUCCESS(rv, rv);
      NS_ENSURE_TRUE_LOGGED(small, "thumbnail", NS_ERROR_FAILURE);
      nsCOMPtr<nsIStorageStream> jpeg;
      rv = NS_NewStorageStream(4096, PR_UINT32_MAX, getter_AddRefs(jpeg));
      NS_ENSURE_SUCCESS(rv, rv);
      nsCOMPtr<nsIOutputStream> out;
      rv = jpeg->GetOutputStream(0, getter_AddRefs(out));
      NS_ENSURE_SUCCESS(rv, rv);
      rv = small->SaveToStream(2, out);
      NS_ENSURE_SUCCESS(rv, rv);
      out->Close();
      for (const char* film : kFilmPictures) {
        rv = RequestFile(Decoration(film));
        NS_ENSURE_SUCCESS(rv, rv);
      }
      contents = jpeg;
      picture = FilmStripValue(Str(id));
    } else {
      picture = ImageValue(Str(id));
    }
    rv = Attach(NS_LITERAL_CSTRING("image/jpeg"), id, fileName, fullName, contents);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  PRInt64 size = 0;
  if (NS_FAILED(aShare->GetInt64Property(NS_LITERAL_CSTRING("Size"), &size)) || size < 0) size = 0;
  const std::string lines[] = {
      Declaration(Entity::kPicture, place, picture),
      Declaration(Entity::kFilename, place, HtmlText(fullName, 34)),
      Declaration(Entity::kSize, place, ovShareMailText::SizeText(PRUint64(size))),
      Declaration(Entity::kLinebreak, place, "<br/>"),
      Declaration(Entity::kLinkHref, place, "&ov.mail.share.getfiles.url;"),
      Declaration(Entity::kLinkTitle, place, "&ov.mail.share.getfiles.message;"),
  };
  for (const std::string& line : lines) {
    rv = PrintOrFail(line);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

nsresult ovShareMailComposer::WriteFolder(ovIResource* aShare, PRUint32 aPlace) {
  const int place = int(aPlace);
  // Read before anything is written: a place left half declared would keep
  // its first declarations against the share that takes it next.
  nsCString name;
  nsresult rv = aShare->GetProperty(NS_LITERAL_CSTRING("Name"), name);
  NS_ENSURE_SUCCESS(rv, rv);
  const std::string icon = Icon("folder");
  rv = PrintOrFail(Declaration(Entity::kPicture, place, ImageValue(icon)));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = RequestFile(icon);
  NS_ENSURE_SUCCESS(rv, rv);
  const std::string lines[] = {
      Declaration(Entity::kFilename, place, HtmlText(name, 34)),
      Declaration(Entity::kSize, place, ""),
      Declaration(Entity::kLinebreak, place, ""),
      Declaration(Entity::kLinkHref, place, "&ov.mail.share.getfiles.url;"),
      Declaration(Entity::kLinkTitle, place, "&ov.mail.share.getfiles.message;"),
  };
  for (const std::string& line : lines) {
    rv = PrintOrFail(line);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

nsresult ovShareMailComposer::WriteLink(ovIResource* aShare, PRUint32 aPlace) {
  const int place = int(aPlace);
  // Read (and encode) before anything is written, as for folders.
  nsCString target, name;
  nsresult rv = aShare->GetProperty(NS_LITERAL_CSTRING("Target"), target);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aShare->GetProperty(NS_LITERAL_CSTRING("Name"), name);
  NS_ENSURE_SUCCESS(rv, rv);
  const std::string shown = ovShareMailText::ShownLinkName(Str(name));
  const std::string shownName = HtmlText(nsDependentCString(shown.c_str(), PRUint32(shown.size())), 51);
  const std::string title = HtmlText(target, 0);
  nsCString encoded;
  NS_ENSURE_TRUE_LOGGED(mBase64, "mBase64", NS_ERROR_NOT_INITIALIZED);
  rv = mBase64->EncodeString(nsDependentCString(title.c_str(), PRUint32(title.size())), PR_TRUE, encoded);
  NS_ENSURE_SUCCESS(rv, rv);
  const std::string address = std::string("http://") + OV_WEB_SITE_HOST + "/shared_link/?" + Str(encoded);
  const std::string icon = Icon("link");
  rv = PrintOrFail(Declaration(Entity::kPicture, place, ImageValue(icon)));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = RequestFile(icon);
  NS_ENSURE_SUCCESS(rv, rv);
  const std::string lines[] = {
      Declaration(Entity::kFilenameLink, place, address, title, shownName),
      Declaration(Entity::kLinkHref, place, address),
      Declaration(Entity::kLinkTitle, place, title),
      Declaration(Entity::kSize, place, ""),
      Declaration(Entity::kLinebreak, place, ""),
  };
  for (const std::string& line : lines) {
    rv = PrintOrFail(line);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

nsresult ovShareMailComposer::WriteDummy(PRUint32 aPlace) {
  const int place = int(aPlace);
  // The page keeps the first declaration of an entity: the pad0 written
  // before is the one in force.
  const std::string lines[] = {
      Declaration(Entity::kFilename, place, ""),   Declaration(Entity::kPictureDummy, place),
      Declaration(Entity::kSize, place, ""),       Declaration(Entity::kLinkHref, place, ""),
      Declaration(Entity::kLinkTitle, place, ""),  Declaration(Entity::kShow0, place, "0"),
      Declaration(Entity::kShow1, place, "0"),     Declaration(Entity::kShow2, place, "0"),
      Declaration(Entity::kPad0, place, "0"),      Declaration(Entity::kLinebreak, place, ""),
  };
  for (const std::string& line : lines) {
    nsresult rv = PrintOrFail(line);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

nsresult ovShareMailComposer::LoadPictures() {
  for (const char* name : kDecorations) {
    nsresult rv = RequestFile(Decoration(name));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

nsresult ovShareMailComposer::WriteEpilog() {
  NS_ENSURE_TRUE_LOGGED(mHTMLOutputStream, "mHTMLOutputStream", NS_ERROR_UNEXPECTED);
  PRUint32 written = Print("]>");
  NS_ENSURE_TRUE_LOGGED(written > 0, "written > 0", NS_ERROR_FAILURE);
  return RequestFile(Decoration("template"));
}

nsresult ovShareMailComposer::WaitForFiles() {
  if (mFilesLeft != 0) {
    NS_ENSURE_TRUE(mRunner, NS_ERROR_NOT_INITIALIZED);
    nsresult rv = mRunner->Pause();
    NS_ENSURE_SUCCESS(rv, rv);
    mWaiting = true;
  }
  mShares.clear();
  return NS_OK;
}

nsresult ovShareMailComposer::ParseMail() {
  NS_ENSURE_TRUE_LOGGED(mHTMLInputStream && mTemplateURI, "mHTMLInputStream && mTemplateURI", NS_ERROR_UNEXPECTED);
  mAddedCIDs.clear();
  nsresult rv;
  nsCOMPtr<nsIDOMParser> parser = do_CreateInstance(NS_DOMPARSER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = parser->SetBaseURI(mTemplateURI);
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint32 available = 0;
  rv = mHTMLInputStream->Available(&available);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIDOMDocument> document;
  rv = parser->ParseFromStream(mHTMLInputStream, nullptr, PRInt32(available), "application/xhtml+xml",
                               getter_AddRefs(document));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(document, "document", NS_ERROR_FAILURE);
  nsCOMPtr<nsIDOMElement> root;
  rv = document->GetDocumentElement(getter_AddRefs(root));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(root, "documentElement", NS_ERROR_FAILURE);
  nsString name, space;
  root->GetLocalName(name);
  root->GetNamespaceURI(space);
  if (name.EqualsLiteral("parsererror") && space.EqualsLiteral(NS_PARSERERROR_NAMESPACE)) {
    nsString message;
    nsCOMPtr<nsIDOMNode> first;
    if (NS_SUCCEEDED(root->GetFirstChild(getter_AddRefs(first))) && first) first->GetTextContent(message);
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Parsing of share mail failed with error '%s'",
                 NS_ConvertUTF16toUTF8(message).get());
    return NS_ERROR_FAILURE;
  }
  mMailDocument = document;
  mHTMLInputStream = nullptr;
  mHTMLOutputStream = nullptr;
  mTemplateURI = nullptr;
  return NS_OK;
}

nsresult ovShareMailComposer::SerializeMail() {
  NS_ENSURE_TRUE_LOGGED(mMailDocument, "mMailDocument", NS_ERROR_UNEXPECTED);
  NS_ENSURE_TRUE_LOGGED(mHTMLPart, "mHTMLPart", NS_ERROR_UNEXPECTED);
  nsresult rv;
  nsCOMPtr<nsIDOMSerializer> serializer = do_CreateInstance(NS_XMLSERIALIZER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  PRUnichar* text = nullptr;
  rv = serializer->SerializeToString(mMailDocument, &text);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(text, "text", NS_ERROR_FAILURE);
  nsString page(text);
  nsMemory::Free(text);
  PRInt32 end = page.Find(NS_LITERAL_STRING("]>"));
  if (end >= 0) page.Cut(0, PRUint32(end) + 2);
  NS_ConvertUTF16toUTF8 utf8(page);
  std::string contents = Str(utf8);
  const char* blanks = " \t\r\n";
  size_t first = contents.find_first_not_of(blanks);
  size_t last = contents.find_last_not_of(blanks);
  contents = first == std::string::npos ? std::string() : contents.substr(first, last - first + 1);
  rv = mHTMLPart->SetContents(nsDependentCString(contents.c_str(), PRUint32(contents.size())));
  NS_ENSURE_SUCCESS(rv, rv);
  mHTMLPart = nullptr;
  mMailDocument = nullptr;
  return NS_OK;
}

// --- pictures and the template ---

nsresult ovShareMailComposer::RequestFile(const std::string& aContentID) {
  for (const std::string& added : mAddedCIDs)
    if (added == aContentID) return NS_OK;
  NS_ENSURE_TRUE_LOGGED(mRepository, "mRepository", NS_ERROR_NOT_INITIALIZED);
  nsresult rv = mRepository->LoadFile(aContentID.c_str(), this);
  NS_ENSURE_SUCCESS(rv, rv);
  mAddedCIDs.push_back(aContentID);
  ++mFilesLeft;
  return NS_OK;
}

nsresult ovShareMailComposer::Attach(const nsACString& aType, const nsACString& aContentID,
                                     const nsACString& aFileName, const nsACString& aSourceName,
                                     nsIStorageStream* aContents) {
  NS_ENSURE_TRUE_LOGGED(mRelatedPart, "mRelatedPart", NS_ERROR_UNEXPECTED);
  NS_ENSURE_TRUE_LOGGED(aContents, "contents", NS_ERROR_NULL_POINTER);
  nsCOMPtr<nsIInputStream> in;
  nsresult rv = aContents->NewInputStream(0, getter_AddRefs(in));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIMailPart> part;
  rv = mRelatedPart->AddBinarySubpart(aType, aContentID, in, getter_AddRefs(part));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIMailPartHeader> disposition;
  rv = part->SetHeader(NS_LITERAL_CSTRING("Content-Disposition"), NS_LITERAL_CSTRING("inline"),
                       getter_AddRefs(disposition));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = disposition->SetParameter(NS_LITERAL_CSTRING("filename"), aFileName, NS_LITERAL_CSTRING("UTF-8"));
  NS_ENSURE_SUCCESS(rv, rv);
  if (!aFileName.Equals(aSourceName)) {
    rv = part->SetHeader(NS_LITERAL_CSTRING("Original-Filename"), aSourceName, nullptr);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIMailPartHeader> type;
    rv = part->GetHeader(NS_LITERAL_CSTRING("Content-Type"), getter_AddRefs(type));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = type->SetParameter(NS_LITERAL_CSTRING("name"), aFileName, NS_LITERAL_CSTRING("UTF-8"));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

nsresult ovShareMailComposer::FileArrived(nsresult aStatus, const char* aContentID, ovIFileLoader* aLoader) {
  if (NS_FAILED(aStatus)) return NS_OK;
  NS_ENSURE_TRUE_LOGGED(aLoader, "loader", NS_ERROR_NULL_POINTER);
  nsCOMPtr<nsIStorageStream> contents;
  nsresult rv = aLoader->GetFileContents(getter_AddRefs(contents));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(contents, "contents", NS_ERROR_UNEXPECTED);
  PRUint32 length = 0;
  rv = contents->GetLength(&length);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIURI> uri;
  rv = aLoader->GetFileURI(getter_AddRefs(uri));
  NS_ENSURE_SUCCESS(rv, rv);

  if (Decoration("template") == aContentID) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Writing HTML template");
    NS_ENSURE_TRUE_LOGGED(mHTMLOutputStream, "mHTMLOutputStream", NS_ERROR_UNEXPECTED);
    nsCOMPtr<nsIInputStream> in;
    rv = contents->NewInputStream(0, getter_AddRefs(in));
    NS_ENSURE_SUCCESS(rv, rv);
    PRUint32 written = 0;
    char buffer[4096];
    for (;;) {
      PRUint32 read = 0;
      rv = in->Read(buffer, sizeof(buffer), &read);
      if (NS_FAILED(rv) || read == 0) break;
      std::string chunk(buffer, read);
      PRUint32 printed = Print(chunk);
      written += printed;
      if (printed != read) break;
    }
    NS_ENSURE_TRUE_LOGGED(written == length, "written == fileLength", NS_ERROR_UNEXPECTED);
    mTemplateURI = uri;
    return NS_OK;
  }

  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Adding thumbnail attachment for CID %s, length %u", aContentID,
              unsigned(length));
  NS_ENSURE_TRUE_LOGGED(mMIMEService, "mMIMEService", NS_ERROR_NOT_INITIALIZED);
  nsCString type;
  rv = mMIMEService->GetTypeFromURI(uri, type);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIURL> url = do_QueryInterface(uri, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString fileName;
  rv = url->GetFileName(fileName);
  NS_ENSURE_SUCCESS(rv, rv);
  return Attach(type, nsDependentCString(aContentID), fileName, fileName, contents);
}

NS_IMETHODIMP ovShareMailComposer::OnMailFileLoaded(nsresult aStatus, const char* aContentID,
                                                    ovIFileLoader* aLoader) {
  // An answer for a composition that has already ended has nowhere to go.
  if (mProgressState < eCreatingWrapper || mProgressState == eFinished || !mMail) return NS_OK;
  NS_ENSURE_TRUE_LOGGED(aContentID, "contentID", NS_ERROR_NULL_POINTER);
  nsresult rv = FileArrived(aStatus, aContentID, aLoader);
  if (NS_FAILED(rv)) {
    End(rv);
    return rv;
  }
  if (mFilesLeft > 0) --mFilesLeft;
  if (mFilesLeft == 0 && mWaiting) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "All files loaded, resuming composition");
    mWaiting = false;
    rv = mRunner ? mRunner->Resume() : NS_ERROR_NOT_INITIALIZED;
    if (NS_FAILED(rv)) {
      End(rv);
      return rv;
    }
    mRelatedPart = nullptr;
  } else {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "%u file(s) left to load", unsigned(mFilesLeft));
  }
  return NS_OK;
}
