/*
 * Sets up the XPCOM runtime that the bag tests share and gives them small helpers on top of it. A
 * global test environment, added during static initialization, is given a callback that registers
 * the logging components and then the table of core components. The value helpers create their
 * objects by contract ID, so they work only once that registration has run. The log and event
 * queue helpers go through the same environment object, so tests in one process share its log and
 * main queue.
 */
#include "BagsTestSupport.h"

#include <memory>

#include "LoggingComponents.h"
#include "RuntimeTestSupport.h"
#include "core/src/ovCoreDataConstructors.h"
#include "core/src/ovCoreValueConstructors.h"
#include "nsIEventQueueService.h"
#include "nsIInputStream.h"
#include "nsIOutputStream.h"
#include "nsServiceManagerUtils.h"
#include "nsXPCOM.h"
#include "ovIAppendingEnumerator.h"
#include "ovIArrayThreadsafe.h"
#include "ovIAutoLockWrapper.h"
#include "ovIBase64Utils.h"
#include "ovIBasicTypeConverterService.h"
#include "ovIBinaryStorage.h"
#include "ovIBitmap.h"
#include "ovIDateTime.h"
#include "ovIHashedQueue.h"
#include "ovILexicalAnalyzer.h"
#include "ovIMutablePropertyBag.h"
#include "ovIPropertyGetter.h"
#include "ovIPropertySetter.h"
#include "ovIRandomGenerator.h"
#include "ovIReferenceIndicator.h"
#include "ovISimpleQueue.h"
#include "ovISingleElementEnumerator.h"
#include "ovIStringOutputStream.h"
#include "ovIThreadsafeVariant.h"
#include "ovIUserNameUtil.h"
#include "ovIVariantUtils.h"
#include "ovIWeakReferenceEnumerator.h"
#include "ovLog.h"

namespace bagstest {

namespace {

// Test CIDs: the module table has its own.
constexpr nsCID TestCID(PRUint32 aRow) { return {0x6a2f0000u + aRow, 0x5b17, 0x4c0e, {0x9d, 0x41, 0x7e, 0x22, 0x0b, 0x5c, 0x88, 0x13}}; }

// Ties each contract ID to its constructor; a component that a test creates by contract ID needs a
// row here. Rows without a class ID constant take TestCID with a number of their own, for example
// TestCID(3) begins with 0x6a2f0003. Reusing a number would give two components the same class ID.
const nsModuleComponentInfo kRows[] = {
    {"Auto Lock Wrapper", TestCID(2), OV_AUTOLOCKWRAPPER_CONTRACTID, ovAutoLockWrapperConstructor},
    {"Appending Enumerator", TestCID(3), OV_APPENDINGENUMERATOR_CONTRACTID, ovAppendingEnumeratorConstructor},
    {"Threadsafe Array", TestCID(4), OV_ARRAYTHREADSAFE_CONTRACTID, ovArrayThreadsafeConstructor},
    {"Base64 Utils", OV_BASE64UTILS_CID, OV_BASE64UTILS_CONTRACTID, ovBase64UtilsConstructor},
    {"ovBasicTypeConverterService", TestCID(6), OV_BASICTYPECONVERTERSERVICE_CONTRACTID,
     ovBasicTypeConverterServiceConstructor},
    {"Bitmap", TestCID(9), OV_BITMAP_CONTRACTID, ovBitmapConstructor},
    {"Date/Time", OV_DATETIME_CID, OV_DATETIME_CONTRACTID, ovDateTimeConstructor},
    {"Lexical Analyzer", OV_LEXICALANALYZER_CID, OV_LEXICALANALYZER_CONTRACTID, ovLexicalAnalyzerConstructor},
    {"Mutable Property Bag", TestCID(18), OV_MUTABLEPROPERTYBAG_CONTRACTID, ovMutablePropertyBagConstructor},
    {"Property Setter", TestCID(19), OV_PROPERTYSETTER_CONTRACTID, ovPropertySetterConstructor},
    {"Property Getter", TestCID(20), OV_PROPERTYGETTER_CONTRACTID, ovPropertyGetterConstructor},
    {"Single Element Enumerator", TestCID(21), OV_SINGLEELEMENTENUMERATOR_CONTRACTID,
     ovSingleElementEnumeratorConstructor},
    {"String Output Stream", TestCID(22), OV_STRINGOUTPUTSTREAM_CONTRACTID, ovStringOutputStreamConstructor},
    {"Variant Utilities", TestCID(24), OV_VARIANTUTILS_CONTRACTID, ovVariantUtilsConstructor},
    {"Random Generator", TestCID(25), OV_RANDOMGENERATOR_CONTRACTID, ovRandomGeneratorConstructor},
    {"Binary Storage", TestCID(26), OV_BINARYSTORAGE_CONTRACTID, ovBinaryStorageConstructor},
    {"User Name Util", TestCID(27), OV_USERNAMEUTIL_CONTRACTID, ovUserNameUtilConstructor},
    {"Weak Reference Enumerator", TestCID(32), OV_WEAKREFERENCEENUMERATOR_CONTRACTID,
     ovWeakReferenceEnumeratorConstructor},
    {"Threadsafe Variant", TestCID(33), OV_THREADSAFEVARIANT_CONTRACTID, ovThreadsafeVariantConstructor},
    {"Reference Indicator", TestCID(34), OV_REFERENCEINDICATOR_CONTRACTID, ovReferenceIndicatorConstructor},
    {"Queue", TestCID(35), OV_QUEUE_CONTRACTID, ovQueueConstructor},
    {"Hashed Queue", TestCID(37), OV_HASHEDQUEUE_CONTRACTID, ovHashedQueueConstructor},
};

// The test framework takes ownership of the environment and deletes it, so this pointer must not
// be deleted here. The framework returns its base type, hence the cast.
ovtest::RuntimeEnvironment* const gEnvironment =
    static_cast<ovtest::RuntimeEnvironment*>(::testing::AddGlobalTestEnvironment(new ovtest::RuntimeEnvironment([] {
      // A failure here leaves the lambda, so the rows are not registered without logging.
      ASSERT_EQ(ovtest::RegisterLoggingComponents(), NS_OK);
      // A fatal failure inside RegisterRows returns only from that function; the wrapper makes it
      // end this callback too.
      ASSERT_NO_FATAL_FAILURE(ovtest::RegisterRows(kRows));
    })));

}  // namespace

std::vector<ovtest::LogLine> LoggedLines(const std::string& aModule, const std::string& aNeedle) {
  return ovtest::FindLogged(gEnvironment->Log(), aModule, aNeedle);
}

nsIEventQueue* MainQueue() { return gEnvironment->MainQueue(); }

bool PumpMainUntil(const std::function<bool()>& aDone, std::chrono::milliseconds aTimeout) {
  return ovtest::PumpQueueUntil(gEnvironment->MainQueue(), aDone, aTimeout);
}

nsCOMPtr<nsIWritableVariant> NewVariant() { return Create<nsIWritableVariant>(OV_THREADSAFEVARIANT_CONTRACTID); }

// The value is set through the writable interface and handed out as the plain variant. The
// returned pointer takes its own reference before v drops its one.
nsCOMPtr<nsIVariant> Int32Variant(PRInt32 aValue) {
  nsCOMPtr<nsIWritableVariant> v = NewVariant();
  EXPECT_EQ(v->SetAsInt32(aValue), NS_OK);
  return nsCOMPtr<nsIVariant>(v.get());
}

// The text is stored as UTF-8, so callers pass UTF-8 bytes.
nsCOMPtr<nsIVariant> TextVariant(const std::string& aText) {
  nsCOMPtr<nsIWritableVariant> v = NewVariant();
  EXPECT_EQ(v->SetAsAUTF8String(nsCString(aText)), NS_OK);
  return nsCOMPtr<nsIVariant>(v.get());
}

nsCOMPtr<nsIStorageStream> BinaryOf(const std::string& aBytes) {
  nsCOMPtr<nsIStorageStream> storage = Create<nsIStorageStream>(OV_BINARYSTORAGE_CONTRACTID);
  nsCOMPtr<nsIOutputStream> out;
  EXPECT_EQ(storage->GetOutputStream(0, getter_AddRefs(out)), NS_OK);
  PRUint32 written = 0;
  // For empty input nothing is written and the count stays 0, which still matches the size below.
  // The storage returned then holds no bytes but is a valid object.
  if (!aBytes.empty()) {
    EXPECT_EQ(out->Write(aBytes.data(), PRUint32(aBytes.size()), &written), NS_OK);
  }
  // Write may succeed with fewer bytes than asked, so the count is checked as well as the result.
  EXPECT_EQ(written, aBytes.size());
  out->Close();
  return storage;
}

// A null storage or one that opens no stream gives "<no stream>", which keeps it apart from an
// empty storage, read as "".
std::string BytesOf(nsIStorageStream* aStorage) {
  std::string bytes;
  nsCOMPtr<nsIInputStream> in;
  if (!aStorage || NS_FAILED(aStorage->NewInputStream(0, getter_AddRefs(in)))) return "<no stream>";
  char buf[4096];
  for (;;) {
    PRUint32 got = 0;
    // A read error ends the loop just like the end of the data, so the caller sees it only as
    // missing bytes. With full reads, 10000 bytes arrive as 4096, 4096 and 1808, and a fourth read
    // of 0 stops the loop.
    if (NS_FAILED(in->Read(buf, sizeof(buf), &got)) || got == 0) break;
    // Appended by count, so zero bytes in the data are kept.
    bytes.append(buf, got);
  }
  return bytes;
}

}  // namespace bagstest
