#include "mail/src/ovMailFilesRepository.h"

#include <cinttypes>
#include <new>
#include <vector>

#include "nsIEventQueueService.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "ovDeploymentSettings.h"
#include "ovIFileLoaderService.h"
#include "ovLog.h"
#include "plevent.h"

#define OV_LOG_MODULE "mail"

namespace {

// Who waits for one loader, in order of arrival, and how many have been
// told.
#define OV_MAILFILELOADCONTEXT_IID \
  { 0xd9e1b0ee, 0x7b4e, 0x40e2, { 0xb2, 0xb5, 0x5e, 0x71, 0x66, 0x37, 0x4a, 0x5e } }

class ovMailFileLoadContext final : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_MAILFILELOADCONTEXT_IID)
  NS_DECL_ISUPPORTS

  std::vector<nsCOMPtr<ovIMailFileObserver>> mObservers;
  size_t mNextObserver = 0;
  std::string mContentID;

 private:
  ~ovMailFileLoadContext() = default;
};

NS_IMPL_ISUPPORTS(ovMailFileLoadContext, ovMailFileLoadContext)

// The answer for a file already loaded, always from the queue.
struct ovCachedFileEvent {
  PLEvent mEvent;
  nsCOMPtr<ovIFileLoader> mLoader;
  nsCOMPtr<ovIMailFileObserver> mObserver;
  std::string mContentID;

  static void* Handle(PLEvent* aEvent) {
    auto* self = reinterpret_cast<ovCachedFileEvent*>(aEvent);
    nsresult result = NS_ERROR_FAILURE;
    self->mLoader->GetLoadingResult(&result);
    nsresult rv = self->mObserver->OnMailFileLoaded(result, self->mContentID.c_str(), self->mLoader);
    if (NS_FAILED(rv))
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "OnMailFileLoaded() on %p failed with 0x%08x",
                   static_cast<void*>(self->mObserver.get()), unsigned(rv));
    return nullptr;
  }
  static void Destroy(PLEvent* aEvent) { delete reinterpret_cast<ovCachedFileEvent*>(aEvent); }
};

struct ovMailFilePath {
  const char* mName;
  bool mIcon;  // a type icon: "@mime." before the domain
  const char* mPath;
};

const ovMailFilePath kMailFilePaths[] = {
    {"template", false, "chrome://ovelandi/content/mail/ovShareEmail.xhtml"},
    {"logo", false, "chrome://ovelandi/skin/mail/ovLogo.png"},
    {"box1", false, "chrome://ovelandi/skin/mail/box1.png"},
    {"box1bottom", false, "chrome://ovelandi/skin/mail/box1bottom.png"},
    {"box1left", false, "chrome://ovelandi/skin/mail/box1left.png"},
    {"box1right", false, "chrome://ovelandi/skin/mail/box1right.png"},
    {"box2bottom", false, "chrome://ovelandi/skin/mail/box2bottom.png"},
    {"box2top", false, "chrome://ovelandi/skin/mail/box2top.png"},
    {"button", false, "chrome://ovelandi/skin/mail/button.png"},
    {"buttonRight", false, "chrome://ovelandi/skin/mail/buttonRight.png"},
    {"thumbBack", false, "chrome://ovelandi/skin/mail/thumbBack.gif"},
    {"filmBottom", false, "chrome://ovelandi/skin/mail/filmBottom.png"},
    {"filmLeft", false, "chrome://ovelandi/skin/mail/filmLeft.png"},
    {"filmRight", false, "chrome://ovelandi/skin/mail/filmRight.png"},
    {"filmTop", false, "chrome://ovelandi/skin/mail/filmTop.png"},
    {"audio", true, "chrome://ovelandi/skin/mail/audio.png"},
    {"file", true, "chrome://ovelandi/skin/mail/file.png"},
    {"folder", true, "chrome://ovelandi/skin/mail/folder.png"},
    {"image", true, "chrome://ovelandi/skin/mail/image.png"},
    {"link", true, "chrome://ovelandi/skin/mail/link.png"},
    {"text", true, "chrome://ovelandi/skin/mail/text.png"},
    {"video", true, "chrome://ovelandi/skin/mail/video.png"},
};

}  // namespace

NS_IMPL_ISUPPORTS(ovMailFilesRepository, ovIMailFilesRepository, nsIStreamLoaderObserver)

ovMailFilesRepository::ovMailFilesRepository() = default;

ovMailFilesRepository::~ovMailFilesRepository() { OV_LOG_DISPOSE(OV_LOG_MODULE, OV_LOG_BONE); }

nsresult ovMailFilesRepository::EnsureInitialized() {
  if (mInitialized) return NS_OK;
  nsresult rv;
  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = queues->ResolveEventQueue(NS_UI_THREAD_EVENTQ, getter_AddRefs(mEventQueue));
  NS_ENSURE_SUCCESS(rv, rv);
  for (const ovMailFilePath& row : kMailFilePaths) {
    std::string contentID = std::string(row.mName) + (row.mIcon ? "@mime." : "@") + OV_SHARE_MAIL_CID_DOMAIN;
    NS_ENSURE_TRUE(mFilePathMap.emplace(std::move(contentID), row.mPath).second, NS_ERROR_OUT_OF_MEMORY);
  }
  mInitialized = true;
  return NS_OK;
}

nsresult ovMailFilesRepository::PostCachedAnswer(ovIFileLoader* aLoader, ovIMailFileObserver* aObserver,
                                                 const char* aContentID) {
  auto* event = new (std::nothrow) ovCachedFileEvent();
  NS_ENSURE_TRUE(event, NS_ERROR_OUT_OF_MEMORY);
  event->mLoader = aLoader;
  event->mObserver = aObserver;
  event->mContentID = aContentID;
  PL_InitEvent(&event->mEvent, static_cast<ovIMailFilesRepository*>(this), &ovCachedFileEvent::Handle,
               &ovCachedFileEvent::Destroy);
  nsresult rv = mEventQueue->PostEvent(&event->mEvent);
  if (NS_FAILED(rv)) {
    PL_DestroyEvent(&event->mEvent);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

NS_IMETHODIMP ovMailFilesRepository::LoadFile(const char* aContentID, ovIMailFileObserver* aCallback) {
  NS_ENSURE_TRUE(aContentID, NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE(aCallback, NS_ERROR_NULL_POINTER);
  nsresult rv = EnsureInitialized();
  NS_ENSURE_SUCCESS(rv, rv);

  auto cached = mLoadedFiles.find(aContentID);
  if (cached != mLoadedFiles.end()) {
    nsresult result = NS_OK;
    rv = cached->second->GetLoadingResult(&result);
    NS_ENSURE_SUCCESS(rv, rv);
    if (result == NS_ERROR_IN_PROGRESS) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Loading of CID %s is in progress, adding observer %08" PRIxPTR,
                  aContentID, reinterpret_cast<uintptr_t>(aCallback));
      nsCOMPtr<nsISupports> held;
      rv = cached->second->GetContext(getter_AddRefs(held));
      NS_ENSURE_SUCCESS(rv, rv);
      nsCOMPtr<ovMailFileLoadContext> context = do_QueryInterface(held);
      NS_ENSURE_TRUE(context, NS_ERROR_UNEXPECTED);
      context->mObservers.emplace_back(aCallback);
      return NS_OK;
    }
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "File loader for CID %s found cached", aContentID);
    return PostCachedAnswer(cached->second, aCallback, aContentID);
  }

  auto path = mFilePathMap.find(aContentID);
  if (path == mFilePathMap.end()) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "File for CID %s not found in path map", aContentID);
    return NS_ERROR_NOT_AVAILABLE;
  }

  nsCOMPtr<ovIFileLoaderService> loaders = do_GetService(OV_FILELOADERSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIFileLoader> loader;
  rv = loaders->Load(nsCString(path->second.c_str()), this, mEventQueue, getter_AddRefs(loader));
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Loading file for CID %s from %s for %08" PRIxPTR " using loader %08" PRIxPTR,
              aContentID, path->second.c_str(), reinterpret_cast<uintptr_t>(aCallback),
              reinterpret_cast<uintptr_t>(loader.get()));

  nsCOMPtr<ovMailFileLoadContext> context = new (std::nothrow) ovMailFileLoadContext();
  NS_ENSURE_TRUE(context, NS_ERROR_OUT_OF_MEMORY);
  context->mObservers.emplace_back(aCallback);
  context->mContentID = aContentID;
  rv = loader->SetContext(context);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(mLoadedFiles.emplace(aContentID, loader).second, NS_ERROR_OUT_OF_MEMORY);
  return NS_OK;
}

NS_IMETHODIMP ovMailFilesRepository::OnStreamComplete(nsIStreamLoader* aLoader, nsISupports* aContext,
                                                      nsresult aStatus, PRUint32 aLength, const PRUint8* aData) {
  nsCOMPtr<ovIFileLoader> loader = do_QueryInterface(aContext);
  NS_ENSURE_TRUE(loader, NS_OK);
  nsCOMPtr<nsISupports> held;
  loader->GetContext(getter_AddRefs(held));
  nsCOMPtr<ovMailFileLoadContext> context = do_QueryInterface(held);
  NS_ENSURE_TRUE(context, NS_OK);
  nsresult result = aStatus;
  loader->GetLoadingResult(&result);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "File for CID %s loaded with result 0x%08x", context->mContentID.c_str(),
              unsigned(result));
  // An observer may ask for this very file again: that request finds the
  // loader loaded and gets a posted answer, so the list no longer grows.
  while (context->mNextObserver < context->mObservers.size()) {
    nsCOMPtr<ovIMailFileObserver> observer = context->mObservers[context->mNextObserver];
    context->mObservers[context->mNextObserver] = nullptr;
    ++context->mNextObserver;
    nsresult rv = observer->OnMailFileLoaded(result, context->mContentID.c_str(), loader);
    if (NS_FAILED(rv))
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "OnMailFileLoaded of %08" PRIxPTR " failed with 0x%08x",
                   reinterpret_cast<uintptr_t>(observer.get()), unsigned(rv));
  }
  return NS_OK;
}
