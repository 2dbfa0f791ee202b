/*
 * Creates one object for each contract ID in a table and asks it for the interfaces listed beside
 * that ID. A second object made from the same ID must then have a different COM identity, so the
 * factory has to hand out new instances. A failed creation ends the whole test, while a refused
 * interface is recorded and the loop goes on.
 */
#include "IoTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsIBufferedInputStream.h"
#include "nsIBufferedOutputStream.h"
#include "nsIFileInputStream.h"
#include "nsIFileOutputStream.h"
#include "nsIInputStreamPump.h"
#include "nsILineInputStream.h"
#include "nsISeekableStream.h"
#include "nsISimpleStreamListener.h"
#include "nsIStorageStream.h"
#include "nsIStreamLoader.h"
#include "nsIStringInputStream.h"

namespace {

// Every component of the folder is found by its contract ID and answers
// the interfaces its callers ask it for.
TEST(IOComponents, RegisteredUnderTheirContractIDs) {
  struct Case {
    const char* contract;
    std::vector<nsIID> interfaces;
  } cases[] = {
      {NS_STORAGESTREAM_CONTRACTID, {NS_GET_IID(nsIStorageStream)}},
      {NS_STRINGINPUTSTREAM_CONTRACTID,
       {NS_GET_IID(nsIStringInputStream), NS_GET_IID(nsIInputStream), NS_GET_IID(nsISeekableStream)}},
      {NS_LOCALFILEINPUTSTREAM_CONTRACTID,
       {NS_GET_IID(nsIFileInputStream), NS_GET_IID(nsIInputStream), NS_GET_IID(nsISeekableStream),
        NS_GET_IID(nsILineInputStream)}},
      {NS_LOCALFILEOUTPUTSTREAM_CONTRACTID,
       {NS_GET_IID(nsIFileOutputStream), NS_GET_IID(nsIOutputStream), NS_GET_IID(nsISeekableStream)}},
      {NS_BUFFEREDINPUTSTREAM_CONTRACTID, {NS_GET_IID(nsIBufferedInputStream), NS_GET_IID(nsIInputStream)}},
      {NS_BUFFEREDOUTPUTSTREAM_CONTRACTID, {NS_GET_IID(nsIBufferedOutputStream), NS_GET_IID(nsIOutputStream)}},
      {NS_LOCAL_FILE_CONTRACTID, {NS_GET_IID(nsILocalFile), NS_GET_IID(nsIFile)}},
      {NS_INPUTSTREAMPUMP_CONTRACTID, {NS_GET_IID(nsIInputStreamPump), NS_GET_IID(nsIRequest)}},
      {NS_SIMPLESTREAMLISTENER_CONTRACTID,
       {NS_GET_IID(nsISimpleStreamListener), NS_GET_IID(nsIStreamListener), NS_GET_IID(nsIRequestObserver)}},
      {NS_STREAMLOADER_CONTRACTID,
       {NS_GET_IID(nsIStreamLoader), NS_GET_IID(nsIStreamListener), NS_GET_IID(nsIRequestObserver)}},
  };
  for (const Case& c : cases) {
    nsresult rv = NS_ERROR_FAILURE;
    nsCOMPtr<nsISupports> object = do_CreateInstance(c.contract, &rv);
    // This has to be a hard stop, because the object is dereferenced in the loop below.
    ASSERT_EQ(rv, NS_OK) << c.contract;
    for (const nsIID& iid : c.interfaces) {
      // QueryInterface hands back a reference that the caller owns, and a raw pointer will not
      // drop it, hence the Release by hand. Starting from null means a refused interface skips
      // that Release.
      void* p = nullptr;
      EXPECT_EQ(object->QueryInterface(iid, &p), NS_OK) << c.contract << " " << iid.ToString();
      if (p) static_cast<nsISupports*>(p)->Release();
    }
    // Instances, not a shared service.
    nsCOMPtr<nsISupports> second = do_CreateInstance(c.contract);
    EXPECT_FALSE(SameCOMIdentity(object, second)) << c.contract;
  }
}

}  // namespace
