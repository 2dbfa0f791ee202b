/*
 * Supplies the nsISupports methods of the import fixture's three doubles and registers fake
 * credentials and a fake Peer adapter under their contract IDs.
 */
#include "DatabaseImportFixture.h"

#include "ResourceServiceDoubles.h"

namespace dbtest {

NS_IMPL_ISUPPORTS(TestFileImporter, ovIFileImporter, ovIBackgroundProcessControl)
NS_IMPL_ISUPPORTS(TestCacheManager, ovILocalDataCacheManager)
NS_IMPL_ISUPPORTS(TestPersistObserver, ovIDatabasePersistObserver)

nsresult RegisterIdentityDoubles() {
  // The static initializer runs the lambda on the first call; later calls return the same result,
  // a failure included.
  static nsresult sResult = [] {
    static nsCOMPtr<restest::FakeCredentials> credentials = new restest::FakeCredentials();
    nsresult rv =
        restest::RegisterDouble(OV_USERCREDENTIALS_CONTRACTID, static_cast<ovIUserCredentials*>(credentials));
    if (NS_FAILED(rv)) return rv;
    static nsCOMPtr<restest::FakePeerAdapter> peers = new restest::FakePeerAdapter();
    return restest::RegisterDouble(OV_PEERADAPTER_CONTRACTID, static_cast<ovIPeerAdapter*>(peers));
  }();
  return sResult;
}

}  // namespace dbtest
