/*
 * Gathers the proxy class entries that are defined beside their interfaces and passes them to the
 * ns_proxy registry as one block. The import lines make each entry's name known here, the table
 * collects their addresses, and the two functions at the end register and unregister that same
 * table. An interface needs both an import and a table row: a row alone does not compile, while an
 * import alone compiles but leaves the class out of this registration.
 */
#include "module/ovModuleProxies.h"

#include "nsProxyDecl.h"

// Each entry is defined beside its class with NS_PROXY_CLASS_EXPORT.
NS_PROXY_CLASS_IMPORT(ovIBackgroundThreadCallback);
NS_PROXY_CLASS_IMPORT(ovIBackgroundProcessProgressSink);
NS_PROXY_CLASS_IMPORT(ovIBackgroundProcessControl);
NS_PROXY_CLASS_IMPORT(ovITimerCallback);
NS_PROXY_CLASS_IMPORT(ovIReferenceIndicatorListener);
NS_PROXY_CLASS_IMPORT(ovIQueueItem);
NS_PROXY_CLASS_IMPORT(ovIHashedQueueItem);
NS_PROXY_CLASS_IMPORT(ovIDebugLogger);
NS_PROXY_CLASS_IMPORT(ovIKeyPairGeneration);
NS_PROXY_CLASS_IMPORT(ovIOperationListener);
NS_PROXY_CLASS_IMPORT(ovIHostInfoResolverListener);
NS_PROXY_CLASS_IMPORT(ovIRegistrationListener);
NS_PROXY_CLASS_IMPORT(ovIDataProtocolPlugin);
NS_PROXY_CLASS_IMPORT(nsIProgressEventSink);
NS_PROXY_CLASS_IMPORT(ovIDataTransferProtocolObserver);
NS_PROXY_CLASS_IMPORT(ovIResourceDownloadManager);
NS_PROXY_CLASS_IMPORT(ovISourceProviderCallback);
NS_PROXY_CLASS_IMPORT(ovIContactImportRequestSink);
NS_PROXY_CLASS_IMPORT(ovIChatWindow);
NS_PROXY_CLASS_IMPORT(ovIBTTorrentGenerator);
NS_PROXY_CLASS_IMPORT(ovIResourceShareListener);
NS_PROXY_CLASS_IMPORT(nsIRDFObserver);
NS_PROXY_CLASS_IMPORT(ovIAsyncCallListener);

namespace {

// Taking an entry's address makes this object file refer to its symbol, so the linker must pull in
// the library member that defines it. The table has static storage, so its address stays the same
// between registration and unregistration.
const ns_proxy::nsProxyClassEntry* const kProxyClasses[] = {
    // Scheduling
    &kProxyClassOf_ovIBackgroundThreadCallback,
    &kProxyClassOf_ovIBackgroundProcessProgressSink,
    &kProxyClassOf_ovIBackgroundProcessControl,
    &kProxyClassOf_ovITimerCallback,
    // Core data types
    &kProxyClassOf_ovIReferenceIndicatorListener,
    &kProxyClassOf_ovIQueueItem,
    &kProxyClassOf_ovIHashedQueueItem,
    // Logging
    &kProxyClassOf_ovIDebugLogger,
    // Security
    &kProxyClassOf_ovIKeyPairGeneration,
    // Network completions
    &kProxyClassOf_ovIOperationListener,
    &kProxyClassOf_ovIHostInfoResolverListener,
    // Account
    &kProxyClassOf_ovIRegistrationListener,
    // Data transfer
    &kProxyClassOf_ovIDataProtocolPlugin,
    &kProxyClassOf_nsIProgressEventSink,
    &kProxyClassOf_ovIDataTransferProtocolObserver,
    &kProxyClassOf_ovIResourceDownloadManager,
    &kProxyClassOf_ovISourceProviderCallback,
    // Contact import
    &kProxyClassOf_ovIContactImportRequestSink,
    // Chat
    &kProxyClassOf_ovIChatWindow,
    // BitTorrent
    &kProxyClassOf_ovIBTTorrentGenerator,
    // Resource sharing
    &kProxyClassOf_ovIResourceShareListener,
    // Transfer lists
    &kProxyClassOf_nsIRDFObserver,
    // Mail
    &kProxyClassOf_ovIAsyncCallListener,
};

}  // namespace

void OV_RegisterModuleProxies() {
  // The count follows the table by itself: 23 pointers of 8 bytes give 184 / 8 = 23. This holds
  // only while kProxyClasses is a true array; with a plain pointer the division would give 1.
  ns_proxy::RegisterProxyClasses(kProxyClasses, sizeof(kProxyClasses) / sizeof(kProxyClasses[0]));
}

// Names the same array that registration passed and gives no separate count, so the two calls must
// keep using one table.
void OV_UnregisterModuleProxies() { ns_proxy::UnregisterProxyClasses(kProxyClasses); }
