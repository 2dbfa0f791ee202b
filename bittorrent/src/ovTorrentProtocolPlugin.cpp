#include "bittorrent/src/ovTorrentProtocolPlugin.h"

#include <new>

#include "bittorrent/src/ovBTTorrentGenerator.h"
#include "bittorrent/src/ovBTTorrentInfo.h"
#include "bittorrent/src/ovTorrentParticleContext.h"
#include "nsCOMPtr.h"
#include "nsISimpleEnumerator.h"
#include "nsServiceManagerUtils.h"
#include "ovBTErrors.h"
#include "ovIBTTorrentGenerator.h"
#include "ovIBackgroundThreadPool.h"
#include "ovIBitTorrentClient.h"
#include "ovIOperationListener.h"
#include "ovIResource.h"
#include "ovIResourceDesc.h"
#include "ovLog.h"

#define OV_LOG_MODULE "bittorrent"

NS_IMPL_THREADSAFE_ISUPPORTS1(ovTorrentProtocolPlugin, ovIDataProtocolPlugin)

namespace {

nsresult IsOfType(ovIResource* aResource, const char* aType, bool* aResult) {
  PRBool result = PR_FALSE;
  nsresult rv = aResource->IsOfType(nsDependentCString(aType), &result);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = result;
  return NS_OK;
}

nsresult StateOf(ovIResource* aResource, PRUint32* aState) {
  NS_ENSURE_TRUE(aResource && aState, NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovIResource> info;
  nsresult rv = aResource->GetChild(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("TorrentInfo"),
                                    getter_AddRefs(info));
  // No such child, also for a type that cannot have one.
  if (NS_FAILED(rv) || !info) {
    *aState = ovBTTorrentInfo::STATE_NONE;
    return NS_OK;
  }
  PRUint32 state = ovBTTorrentInfo::STATE_NONE;
  rv = ovBTTorrentInfo::GetTorrentState(aResource, &state);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISimpleEnumerator> files;
  rv = info->GetChildren(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("TorrentFileInfo"),
                         getter_AddRefs(files));
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool more = PR_FALSE;
  rv = files ? files->HasMoreElements(&more) : NS_OK;
  NS_ENSURE_SUCCESS(rv, rv);
  if (!more) {
    nsCOMPtr<ovIBitTorrentClient> client = do_GetService(OV_BITTORRENTCLIENT_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = client->FillTorrentInfoFromFile(aResource);
    if (rv == OV_ERROR_BT_HAS_TRACKER) {
      // A tracker torrent without its files cannot be completed.
      rv = aResource->RemoveChildren(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("TorrentInfo"));
      NS_ENSURE_SUCCESS(rv, rv);
      state = ovBTTorrentInfo::STATE_NONE;
    } else {
      NS_ENSURE_SUCCESS(rv, rv);
    }
  }
  *aState = state;
  return NS_OK;
}

}  // namespace

nsresult ovTorrentProtocolPlugin::TorrentState(ovIResource* aResource, PRUint32* aState) {
  return StateOf(aResource, aState);
}

NS_IMETHODIMP ovTorrentProtocolPlugin::appendProtocolInformation(ovIResource* aResource,
                                                                 ovIOperationListener* aListener) {
  NS_ENSURE_TRUE_LOGGED(aResource, "resource", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(aListener, "callback", NS_ERROR_INVALID_ARG);
  nsresult rv = [&]() -> nsresult {
    bool file = false;
    nsresult rv = IsOfType(aResource, "File", &file);
    NS_ENSURE_SUCCESS(rv, rv);
    PRUint32 state = ovBTTorrentInfo::STATE_NONE;
    if (file) {
      rv = TorrentState(aResource, &state);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    if (!file || state != ovBTTorrentInfo::STATE_NONE) {
      aListener->OnAsyncResult(aResource, nullptr, OV_DATAPROTOCOLPLUGIN_APPEND_OPERATION, NS_OK);
      return NS_OK;
    }
    nsCOMPtr<ovIBackgroundThreadPool> pool = do_GetService(OV_BACKGROUNDTHREADPOOL_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIBTTorrentGenerator> generator = new (std::nothrow) ovBTTorrentGenerator();
    NS_ENSURE_TRUE_LOGGED(generator, "torrentGennerator", NS_ERROR_OUT_OF_MEMORY);
    nsCOMPtr<ovIBTTorrentGenerator> proxy;
    rv = pool->GetProxyForObject(generator, NS_GET_IID(ovIBTTorrentGenerator), "ovelandi.background",
                                 getter_AddRefs(proxy));
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE(proxy, NS_ERROR_UNEXPECTED);
    // The generator tells the listener when it is done.
    return proxy->appendProtocolInformation(aResource, aListener);
  }();
  if (NS_FAILED(rv)) {
    // The registrar's job always hears back.
    aListener->OnAsyncResult(aResource, nullptr, OV_DATAPROTOCOLPLUGIN_APPEND_OPERATION, rv);
    return rv;
  }
  return NS_OK;
}

NS_IMETHODIMP ovTorrentProtocolPlugin::RemoveProtocolInformation(ovIResource* aResource) {
  NS_ENSURE_TRUE_LOGGED(aResource, "resource", NS_ERROR_INVALID_ARG);
  nsresult rv = aResource->RemoveChildren(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("TorrentInfo"));
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovTorrentProtocolPlugin::GetAvailability(ovIResource* aResource, PRInt32* aResult) {
  NS_ENSURE_TRUE_LOGGED(aResource, "resource", NS_ERROR_INVALID_POINTER);
  NS_ENSURE_TRUE_LOGGED(aResult, "_retval", NS_ERROR_INVALID_ARG);
  *aResult = OV_AVAILABILITY_NONE;
  bool file = false;
  nsresult rv = IsOfType(aResource, "File", &file);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!file) return NS_OK;
  PRUint32 state = ovBTTorrentInfo::STATE_NONE;
  rv = TorrentState(aResource, &state);
  NS_ENSURE_SUCCESS(rv, rv);
  if (state == ovBTTorrentInfo::STATE_TRACKER) {
    *aResult = OV_AVAILABILITY_USABLE;
    return NS_OK;
  }
  if (state != ovBTTorrentInfo::STATE_TRACKERLESS) return NS_OK;
  bool image = false;
  rv = IsOfType(aResource, "Image", &image);
  NS_ENSURE_SUCCESS(rv, rv);
  if (image) return NS_OK;
  PRInt64 size = 0;
  rv = aResource->GetInt64Property(NS_LITERAL_CSTRING("Size"), &size);
  NS_ENSURE_SUCCESS(rv, rv);
  if (size >= kMinimumSize) *aResult = OV_AVAILABILITY_USABLE;
  return NS_OK;
}

NS_IMETHODIMP ovTorrentProtocolPlugin::HasProtocolInformation(ovIResource* aResource, PRBool* aResult) {
  NS_ENSURE_TRUE_LOGGED(aResource, "resource", NS_ERROR_INVALID_POINTER);
  NS_ENSURE_TRUE_LOGGED(aResult, "_retval", NS_ERROR_INVALID_ARG);
  PRUint32 state = ovBTTorrentInfo::STATE_NONE;
  nsresult rv = TorrentState(aResource, &state);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = state == ovBTTorrentInfo::STATE_TRACKER ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP ovTorrentProtocolPlugin::CreateProtocolInstance(ovIResource*, ovIDataTransferProtocol** aResult) {
  NS_ENSURE_TRUE_LOGGED(aResult, "_retval", NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovIDataTransferProtocol> protocolInstance = new (std::nothrow) ovTorrentParticleContext();
  NS_ENSURE_TRUE_LOGGED(protocolInstance, "protocolInstance", NS_ERROR_OUT_OF_MEMORY);
  *aResult = protocolInstance.forget().take();
  return NS_OK;
}
