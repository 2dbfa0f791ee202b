/*
 * Brings the BitTorrent engine up once the start-up topic is notified: the constructor subscribes,
 * the topic calls OnStartup, and OnStartup goes through Start to StartEngine. StartEngine is one
 * straight run of service lookups and calls on the notifying thread, and its order matters where a
 * later step takes what an earlier one produced.
 */
#include "bittorrent/src/ovBitTorrentClientStartup.h"

#include <new>

#include "bittorrent/src/ovBTInternalSourceProvider.h"
#include "bittorrent/src/ovBTSwarm.h"
#include "bittorrent/src/ovTorrentProtocolPlugin.h"
#include "nsCOMPtr.h"
#include "nsServiceManagerUtils.h"
#include "ovIBTTrackerClientService.h"
#include "ovIBitTorrentClient.h"
#include "ovIDataProtocolRegistrar.h"
#include "ovIFileCacheCreator.h"
#include "ovILocalDataCacheManager.h"
#include "ovINetworkContext.h"
#include "ovLog.h"

#define OV_LOG_MODULE "bittorrent"

NS_IMPL_ADDREF(ovBitTorrentClientStartup)
NS_IMPL_RELEASE(ovBitTorrentClientStartup)
NS_INTERFACE_MAP_BEGIN(ovBitTorrentClientStartup)
  NS_INTERFACE_MAP_ENTRY(nsIObserver)
  NS_INTERFACE_MAP_ENTRY_AMBIGUOUS(nsISupports, nsIObserver)
NS_INTERFACE_MAP_END

ovBitTorrentClientStartup::ovBitTorrentClientStartup() {
  Subscribe("ovelandi-startup", this, &ovBitTorrentClientStartup::OnStartup);
}

nsresult ovBitTorrentClientStartup::OnStartup(void*, nsISupports*, const char*, const PRUnichar*) { return Start(); }

namespace {

// An early return undoes nothing: when, say, RegisterCacheCreator fails, the client and the
// tracker client stay initialised, but no plug-in is made or registered.
nsresult StartEngine() {
  nsresult rv;
  nsCOMPtr<ovINetworkContext> context = do_GetService(OV_NETWORKCONTEXT_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBitTorrentClient> client = do_GetService(OV_BITTORRENTCLIENT_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The client gets its network context before the plug-in is registered at the end, so no
  // transfer reaches the engine through the plug-in ahead of that.
  rv = client->Init(context);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBTTrackerClientService> tracker = do_GetService(OV_BTTRACKERCLIENTSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = tracker->Init();
  NS_ENSURE_SUCCESS(rv, rv);
  // The product's own torrents find their peers through the source exchange.
  ovBTSwarm::SetProductTrackerMaker(&ovBTInternalSourceProvider::Make);
  nsCOMPtr<ovIFileCacheCreator> folders = do_GetService(OV_TORRENTFOLDERCACHEMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovILocalDataCacheManager> caches = do_GetService(OV_LOCALDATACACHEMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = caches->RegisterCacheCreator(folders);
  NS_ENSURE_SUCCESS(rv, rv);
  // The nsRefPtr owns the plug-in through Init and RegisterPlugin, so a failure in either lets it
  // go on return.
  nsRefPtr<ovTorrentProtocolPlugin> plugin = new (std::nothrow) ovTorrentProtocolPlugin();
  NS_ENSURE_TRUE_LOGGED(plugin, "bittorrentplugin", NS_ERROR_OUT_OF_MEMORY);
  rv = plugin->Init();
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIDataProtocolRegistrar> registrar = do_GetService(OV_DATAPROTOCOLREGISTRAR_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = registrar->RegisterPlugin(plugin);
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "BitTorrent engine started");
  return NS_OK;
}

}  // namespace

nsresult ovBitTorrentClientStartup::Start() { return StartEngine(); }
