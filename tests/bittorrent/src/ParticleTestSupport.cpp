/*
 * Supplies the reference counting and interface lookup for the particle tests' three XPCOM
 * doubles.
 */
#include "ParticleTestSupport.h"

namespace particletest {

NS_IMPL_THREADSAFE_ISUPPORTS1(OneCacheManager, ovILocalDataCacheManager)
NS_IMPL_THREADSAFE_ISUPPORTS1(StateObserver, ovIDataTransferProtocolObserver)
NS_IMPL_ISUPPORTS(Token, nsISupports)

}  // namespace particletest
