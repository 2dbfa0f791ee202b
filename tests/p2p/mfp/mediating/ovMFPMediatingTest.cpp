// The mediation's pieces in one process: the hello written and read back,
// hello dictionaries as peers may send them, the shared port's
// recognition, and the server side of a conversation on a running network
// context, spoken to by hand on the raw other end of a TCP pair.
#include <gtest/gtest.h>
#include <prio.h>
#include <prmem.h>
#include <prnetdb.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "LoopbackSocket.h"
#include "RuntimeTestSupport.h"
#include "StunTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsIInputStream.h"
#include "nsIStorageStream.h"
#include "nsIStringInputStream.h"
#include "nsServiceManagerUtils.h"
#include "ovIBencodedDictionary.h"
#include "ovIBencodedDictionaryMutable.h"
#include "ovIHostInfoService.h"
#include "ovIHostInfoStructure.h"
#include "ovIMFPMediating.h"
#include "ovIMFPService.h"
#include "ovINetworkContext.h"
#include "ovIPeerIdentification.h"
#include "ovIProtocolServer.h"
#include "ovModuleTestSupport.h"
#include "network/core/src/ovHostInfoStructureMutable.h"
#include "ovNetworkErrors.h"
#include "p2p/mfp/mediating/ovMFPMediatingService.h"

// Checks how an MFP hello gets from a bencoded dictionary to the MFP service. The first tests
// write hellos into dictionaries and read them back, whole, bent or with a key missing; the next
// cover recognition by leading bytes and the refusal of null arguments. MediatingServerSide then
// runs whole conversations: Converse hands one end of a TCP pair to the service, writes raw framed
// bytes on the other and collects the answer until the connection closes. A recorder, registered
// as the MFP service before the fixture initialises the network context, keeps the hellos handed
// on.
OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

// Gives aHost with aPort in network byte order, set in the field of the family the text parsed to.
// Text that does not parse fails the test through EXPECT but an address is still returned, since
// ASSERT cannot be used in a function with a return value.
PRNetAddr Address(const char* aHost, PRUint16 aPort) {
  PRNetAddr address{};
  EXPECT_EQ(PR_StringToNetAddr(aHost, &address), PR_SUCCESS) << aHost;
  if (address.raw.family == PR_AF_INET6) address.ipv6.port = PR_htons(aPort);
  else address.inet.port = PR_htons(aPort);
  return address;
}

// Gives the address without its port, which PR_NetAddrToString leaves out, so callers compare
// ports on their own. 64 bytes hold the longest IPv6 text.
std::string Text(const PRNetAddr& aAddress) {
  char text[64] = {};
  PR_NetAddrToString(&aAddress, text, sizeof text);
  return text;
}

nsCOMPtr<ovIMFPMediatingHello> NewHello(PRInt32 aVersion, const std::string& aTag, const PRNetAddr& aAddress) {
  nsCOMPtr<ovIMFPMediatingHello> hello = do_CreateInstance(OV_MFPMEDIATINGHELLO_CONTRACTID);
  EXPECT_TRUE(hello);
  if (!hello) return hello;
  hello->SetVersion(aVersion);
  EXPECT_EQ(hello->SetTag(reinterpret_cast<const PRUint8*>(aTag.data()), PRUint32(aTag.size())), NS_OK);
  hello->SetInitiatorAddr(aAddress);
  return hello;
}

nsCOMPtr<ovIBencodedDictionaryMutable> NewDictionary() {
  return do_CreateInstance(OV_BENCODEDDICTIONARY_CONTRACTID);
}

// GetTag allocates the bytes it hands out, so they are copied into a string and freed with PR_Free
// here. The size is passed along because a tag may hold zero bytes. A failing GetTag gives a
// marker text instead.
std::string TagOf(ovIMFPMediatingHello* aHello) {
  PRUint8* tag = nullptr;
  PRUint32 size = 0;
  if (NS_FAILED(aHello->GetTag(&tag, &size))) return "<none>";
  std::string bytes(reinterpret_cast<char*>(tag), size);
  PR_Free(tag);
  return bytes;
}

struct RoundTrip {
  const char* host;
  PRUint16 port;
  PRInt32 version;
  size_t tagSize;
  const char* addressText;  // "initAddr" without its zero byte
};

// The rows cover both address families, tags from 1 byte to the longest allowed, and versions at
// -1 and 0x7fffffff, which show that the version stays signed.
TEST(MFPMediatingHello, WrittenAndReadBackGivesTheSameHello) {
  const RoundTrip rows[] = {
      {"192.168.1.5", 34990, 7, 16, "192.168.1.5"},
      {"10.0.0.1", 1, -1, 1, "10.0.0.1"},
      {"255.255.255.255", 65535, 0x7fffffff, OV_MFP_HELLO_MAX_TAG, "255.255.255.255"},
      {"::1", 4000, 3, 16, "::1"},
      {"fe80::1234:5678:9abc:def0", 34991, 3, 20, "fe80::1234:5678:9abc:def0"},
  };
  for (const RoundTrip& row : rows) {
    SCOPED_TRACE(row.host);
    std::string tag;
    for (size_t i = 0; i < row.tagSize; ++i) tag.push_back(char(i * 37 + 1));
    tag[0] = '\0';  // tags are bytes, zeros included
    nsCOMPtr<ovIMFPMediatingHello> hello = NewHello(row.version, tag, Address(row.host, row.port));
    nsCOMPtr<ovIBencodedDictionaryMutable> dictionary = NewDictionary();
    ASSERT_EQ(hello->WriteTo(dictionary), NS_OK);
    nsCOMPtr<ovIBencodedDictionary> written = do_QueryInterface(dictionary);
    nsCString initAddr;
    ASSERT_EQ(written->GetString(nsCString("initAddr"), initAddr), NS_OK);
    EXPECT_EQ(std::string(initAddr.get(), initAddr.Length()), std::string(row.addressText) + '\0');
    PRUint32 value = 0;
    ASSERT_EQ(written->GetUint32(nsCString("initAddrSize"), &value), NS_OK);
    EXPECT_EQ(value, strlen(row.addressText) + 1);
    ASSERT_EQ(written->GetUint32(nsCString("initAddrPort"), &value), NS_OK);
    EXPECT_EQ(value, row.port);
    ASSERT_EQ(written->GetUint32(nsCString("tagSize"), &value), NS_OK);
    EXPECT_EQ(value, row.tagSize);
    PRInt32 version = 0;
    ASSERT_EQ(written->GetInt32(nsCString("ver"), &version), NS_OK);
    EXPECT_EQ(version, row.version);

    nsCOMPtr<ovIMFPMediatingHello> back = do_CreateInstance(OV_MFPMEDIATINGHELLO_CONTRACTID);
    nsCOMPtr<ovIBencodedDictionary> readable = do_QueryInterface(dictionary);
    ASSERT_EQ(back->ReadFrom(readable), NS_OK);
    ASSERT_EQ(back->GetVersion(&version), NS_OK);
    EXPECT_EQ(version, row.version);
    EXPECT_EQ(TagOf(back), tag);
    PRNetAddr address{};
    ASSERT_EQ(back->GetInitiatorAddr(&address), NS_OK);
    EXPECT_EQ(Text(address), Text(Address(row.host, row.port)));
    EXPECT_EQ(PR_ntohs(PR_NetAddrInetPort(&address)), row.port);
  }
}

TEST(MFPMediatingHello, AccessorsRefuseWhatTheyCannotTake) {
  nsCOMPtr<ovIMFPMediatingHello> hello = do_CreateInstance(OV_MFPMEDIATINGHELLO_CONTRACTID);
  ASSERT_TRUE(hello);
  PRInt32 version = 0;
  ASSERT_EQ(hello->GetVersion(&version), NS_OK);
  EXPECT_EQ(version, -1) << "until set";
  EXPECT_EQ(hello->GetVersion(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(hello->GetInitiatorAddr(nullptr), NS_ERROR_NULL_POINTER);
  PRUint8* tag = nullptr;
  PRUint32 size = 0;
  EXPECT_EQ(hello->GetTag(nullptr, &size), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(hello->GetTag(&tag, nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(hello->GetTag(&tag, &size), NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<ovIBencodedDictionaryMutable> dictionary = NewDictionary();
  EXPECT_EQ(hello->WriteTo(dictionary), NS_ERROR_NOT_INITIALIZED) << "no tag yet";
  const PRUint8 bytes[] = {1, 2, 3};
  EXPECT_EQ(hello->SetTag(nullptr, 3), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(hello->SetTag(bytes, 0), NS_ERROR_INVALID_ARG);
  ASSERT_EQ(hello->SetTag(bytes, 3), NS_OK);
  EXPECT_EQ(hello->WriteTo(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(hello->ReadFrom(nullptr), NS_ERROR_NULL_POINTER);
  // GetTag hands out a copy of its own.
  ASSERT_EQ(hello->GetTag(&tag, &size), NS_OK);
  ASSERT_EQ(size, 3u);
  // Writing into the returned bytes must not reach the hello, which still answers 1, 2, 3 below.
  tag[0] = 9;
  PR_Free(tag);
  EXPECT_EQ(TagOf(hello), std::string("\1\2\3", 3));
}

// A valid hello dictionary, then one change.
struct Bent {
  const char* what;
  // Gets the dictionary of a freshly written hello, so the changes of one row do not reach the
  // next.
  std::function<void(ovIBencodedDictionaryMutable*)> change;
  nsresult expected;
  std::string tag = "";  // the tag read when it succeeds
  std::string address = "";
};

// Encodes a one-entry dictionary, such as d3:tag2:abe for the key tag and the bytes ab, loads it
// and moves the value over as a binary stream. The size keys are not touched, so callers set
// tagSize or initAddrSize themselves. A failed ASSERT leaves only this helper, and the calling
// test runs on.
void SetBytes(ovIBencodedDictionaryMutable* aDictionary, const char* aKey, const std::string& aBytes) {
  // Through a dictionary loaded from text: SetString stops at a zero byte.
  std::string text = "d" + std::to_string(strlen(aKey)) + ":" + aKey + std::to_string(aBytes.size()) + ":" + aBytes + "e";
  nsCOMPtr<ovIBencodedDictionaryMutable> loaded = NewDictionary();
  nsCOMPtr<nsIInputStream> input;
  ASSERT_EQ(NS_NewCStringInputStream(getter_AddRefs(input), nsCString(text.data(), PRUint32(text.size()))), NS_OK);
  ASSERT_EQ(loaded->Load(input), NS_OK);
  nsCOMPtr<nsIStorageStream> storage;
  nsCOMPtr<ovIBencodedDictionary> readable = do_QueryInterface(loaded);
  ASSERT_EQ(readable->GetBinary(nsCString(aKey), getter_AddRefs(storage)), NS_OK);
  ASSERT_EQ(aDictionary->SetBinary(nsCString(aKey), storage), NS_OK);
}

// The sizes in the dictionary are checked against fixed limits and against the bytes present. A
// size outside the limits gives NS_ERROR_INVALID_ARG, a size larger than the bytes
// NS_ERROR_FAILURE, and a missing or wrongly typed key NS_ERROR_NOT_AVAILABLE. A smaller size is
// allowed and cuts the value, so tagSize 8 keeps 01234567.
TEST(MFPMediatingHello, DictionariesFromPeersAreCheckedBeforeAnythingIsAllocated) {
  const std::string sixteen = "0123456789abcdef";
  const std::vector<Bent> rows = {
      {"as written", [](ovIBencodedDictionaryMutable*) {}, NS_OK, sixteen, "192.168.1.5"},
      {"a tag shorter than its size", [](ovIBencodedDictionaryMutable* d) { d->SetUint32(nsCString("tagSize"), 17); },
       NS_ERROR_FAILURE},
      {"a tag longer than its size is cut",
       [](ovIBencodedDictionaryMutable* d) { d->SetUint32(nsCString("tagSize"), 8); }, NS_OK, "01234567",
       "192.168.1.5"},
      {"tagSize 4294967295 with 16 bytes",
       [](ovIBencodedDictionaryMutable* d) { d->SetUint32(nsCString("tagSize"), 4294967295u); }, NS_ERROR_INVALID_ARG},
      {"tagSize 0", [](ovIBencodedDictionaryMutable* d) { d->SetUint32(nsCString("tagSize"), 0); },
       NS_ERROR_INVALID_ARG},
      {"a tag of 65 bytes",
       [](ovIBencodedDictionaryMutable* d) {
         // Tag and tagSize agree at 65, so the refusal can only come from the limit of 64 bytes.
         SetBytes(d, "tag", std::string(65, 't'));
         d->SetUint32(nsCString("tagSize"), 65);
       },
       NS_ERROR_INVALID_ARG},
      {"a tag of 64 bytes",
       [](ovIBencodedDictionaryMutable* d) {
         SetBytes(d, "tag", std::string(64, 't'));
         d->SetUint32(nsCString("tagSize"), 64);
       },
       NS_OK, std::string(64, 't'), "192.168.1.5"},
      {"initAddrSize 4294967295",
       [](ovIBencodedDictionaryMutable* d) { d->SetUint32(nsCString("initAddrSize"), 4294967295u); },
       NS_ERROR_INVALID_ARG},
      {"initAddrSize 48",
       [](ovIBencodedDictionaryMutable* d) {
         // 11 characters and 37 zeros make 48 bytes, matching initAddrSize, so the size limit of
         // 47 is what refuses it.
         SetBytes(d, "initAddr", std::string("192.168.1.5") + std::string(37, '\0'));
         d->SetUint32(nsCString("initAddrSize"), 48);
       },
       NS_ERROR_INVALID_ARG},
      {"initAddrSize 47 with the text's zero and padding",
       [](ovIBencodedDictionaryMutable* d) {
         SetBytes(d, "initAddr", std::string("192.168.1.5") + std::string(36, '\0'));
         d->SetUint32(nsCString("initAddrSize"), 47);
       },
       NS_OK, sixteen, "192.168.1.5"},
      {"initAddr shorter than its size",
       [](ovIBencodedDictionaryMutable* d) { d->SetUint32(nsCString("initAddrSize"), 13); }, NS_ERROR_FAILURE},
      {"the text ends at its first zero byte",
       [](ovIBencodedDictionaryMutable* d) {
         // 8 characters, a zero and 4 more bytes make the 13 of initAddrSize; what follows the
         // zero must be ignored.
         SetBytes(d, "initAddr", std::string("10.1.2.3") + '\0' + "junk");
         d->SetUint32(nsCString("initAddrSize"), 13);
       },
       NS_OK, sixteen, "10.1.2.3"},
      {"or after initAddrSize bytes", [](ovIBencodedDictionaryMutable* d) { d->SetUint32(nsCString("initAddrSize"), 9); },
       NS_OK, sixteen, "192.168.0.1"},
      {"no address", [](ovIBencodedDictionaryMutable* d) { SetBytes(d, "initAddr", std::string("nowhere") + '\0'); d->SetUint32(nsCString("initAddrSize"), 8); },
       NS_ERROR_FAILURE},
      {"a port beyond 16 bits",
       [](ovIBencodedDictionaryMutable* d) { d->SetUint32(nsCString("initAddrPort"), 65536); }, NS_ERROR_INVALID_ARG},
      {"\"tag\" an integer", [](ovIBencodedDictionaryMutable* d) { d->SetUint32(nsCString("tag"), 5); },
       NS_ERROR_NOT_AVAILABLE},
      {"\"ver\" a string", [](ovIBencodedDictionaryMutable* d) { d->SetString(nsCString("ver"), nsCString("7")); },
       NS_ERROR_NOT_AVAILABLE},
  };
  for (const Bent& row : rows) {
    SCOPED_TRACE(row.what);
    nsCOMPtr<ovIMFPMediatingHello> written = NewHello(7, sixteen, Address("192.168.1.5", 34990));
    nsCOMPtr<ovIBencodedDictionaryMutable> dictionary = NewDictionary();
    ASSERT_EQ(written->WriteTo(dictionary), NS_OK);
    row.change(dictionary);
    // A hello that held something already keeps it when the read fails.
    nsCOMPtr<ovIMFPMediatingHello> reader = NewHello(1, "old", Address("10.9.9.9", 9));
    nsCOMPtr<ovIBencodedDictionary> readable = do_QueryInterface(dictionary);
    EXPECT_EQ(reader->ReadFrom(readable), row.expected);
    PRInt32 version = 0;
    reader->GetVersion(&version);
    PRNetAddr address{};
    reader->GetInitiatorAddr(&address);
    if (NS_SUCCEEDED(row.expected)) {
      EXPECT_EQ(version, 7);
      EXPECT_EQ(TagOf(reader), row.tag);
      EXPECT_EQ(Text(address), row.address);
      EXPECT_EQ(PR_ntohs(PR_NetAddrInetPort(&address)), 34990);
    } else {
      // Rows with a good tag and version but a bad port, such as 65536, hold only if ReadFrom
      // stores nothing until everything has been checked.
      EXPECT_EQ(version, 1);
      EXPECT_EQ(TagOf(reader), "old");
      EXPECT_EQ(Text(address), "10.9.9.9");
    }
  }
  // Each key missing.
  for (const char* key : {"ver", "tagSize", "tag", "initAddr", "initAddrSize", "initAddrPort"}) {
    SCOPED_TRACE(key);
    nsCOMPtr<ovIMFPMediatingHello> written = NewHello(7, sixteen, Address("192.168.1.5", 34990));
    nsCOMPtr<ovIBencodedDictionaryMutable> full = NewDictionary();
    ASSERT_EQ(written->WriteTo(full), NS_OK);
    // The same keys but one, copied through the wire form.
    nsCOMPtr<ovIBencodedDictionary> readable = do_QueryInterface(full);
    nsCOMPtr<ovIBencodedDictionaryMutable> partial = NewDictionary();
    // Copies the other five keys one by one. A value has to be moved with the accessor of its own
    // type, since a wrong type gives the same NS_ERROR_NOT_AVAILABLE as a missing key and would
    // hide what is tested.
    for (const char* other : {"ver", "tagSize", "tag", "initAddr", "initAddrSize", "initAddrPort"}) {
      if (!strcmp(other, key)) continue;
      PRUint32 type = 0;
      ASSERT_EQ(readable->GetValueType(nsCString(other), &type), NS_OK);
      if (type == ovIBencodedDictionary::TYPE_INTEGER) {
        PRInt64 value = 0;
        readable->GetInt64(nsCString(other), &value);
        partial->SetInt64(nsCString(other), value);
      } else {
        // Taken as a stream and not as a string, because initAddr ends in a zero byte that
        // SetString would drop.
        nsCOMPtr<nsIStorageStream> storage;
        readable->GetBinary(nsCString(other), getter_AddRefs(storage));
        partial->SetBinary(nsCString(other), storage);
      }
    }
    nsCOMPtr<ovIMFPMediatingHello> reader = do_CreateInstance(OV_MFPMEDIATINGHELLO_CONTRACTID);
    nsCOMPtr<ovIBencodedDictionary> partialReadable = do_QueryInterface(partial);
    EXPECT_EQ(reader->ReadFrom(partialReadable), NS_ERROR_NOT_AVAILABLE);
  }
}

// The identifier is 23 bytes long and the verdict below that is NEED_MORE, even for 22 digits that
// already differ in their first byte. From 23 bytes on the leading bytes decide, and what follows
// them, such as a framed request, does not change the verdict.
TEST(MFPMediatingService, RecognisesItsIdentifierOnly) {
  nsCOMPtr<ovIMFPMediatingService> service = do_CreateInstance(OV_MFPMEDIATINGSERVICE_CONTRACTID);
  ASSERT_TRUE(service);
  const std::string identifier = "@ovelandi/mfp_mediation";
  struct Row {
    std::string bytes;
    PRUint32 verdict;
  } rows[] = {
      {identifier.substr(0, 22), OV_PROTOCOL_NEED_MORE},
      {"0123456789012345678901", OV_PROTOCOL_NEED_MORE},
      {"", OV_PROTOCOL_NEED_MORE},
      {identifier, OV_PROTOCOL_ACCEPT},
      {identifier + std::string("\0\0\0\x0c", 4) + "d3:cmd3:fwde", OV_PROTOCOL_ACCEPT},
      {"@ovelandi/mfp_mediatioN", OV_PROTOCOL_REFUSE},
      {"@ovelandi/01:robust-neg", OV_PROTOCOL_REFUSE},
      {"<stream:stream xmlns='x'>", OV_PROTOCOL_REFUSE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bytes);
    PRUint32 verdict = 99;
    ASSERT_EQ(service->Recognize(row.bytes.data(), PRUint32(row.bytes.size()), &verdict), NS_OK);
    EXPECT_EQ(verdict, row.verdict);
  }
  EXPECT_EQ(service->Recognize(identifier.data(), 23, nullptr), NS_ERROR_NULL_POINTER);
  nsCString name;
  ASSERT_EQ(service->GetProtocolName(name), NS_OK);
  EXPECT_STREQ(name.get(), "MFP mediating");
}

// The null checks of Accept, Forward and Request run before any Init has succeeded, and the one
// valid Init comes near the end.
TEST(MFPMediatingProtocol, RolesNeedTheirArguments) {
  nsCOMPtr<ovIMFPMediatingProtocol> protocol = do_CreateInstance(OV_MFPMEDIATINGPROTOCOL_CONTRACTID);
  ASSERT_TRUE(protocol);
  nsCOMPtr<ovIMFPMediatingService> service = do_CreateInstance(OV_MFPMEDIATINGSERVICE_CONTRACTID);
  nsCOMPtr<ovIMFPMediatingListener> listener = do_QueryInterface(service);
  nsCOMPtr<ovINetworkContext> context = do_GetService(OV_NETWORKCONTEXT_CONTRACTID);
  ASSERT_TRUE(listener && context);
  EXPECT_EQ(protocol->Init(nullptr, listener), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(protocol->Init(context, nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(protocol->Accept(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(protocol->Forward(nsCString("bob"), nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(protocol->Request(nullptr, nullptr), NS_ERROR_NULL_POINTER);
  nsCOMPtr<ovIMFPMediatingHello> hello = NewHello(7, "tag", Address("127.0.0.1", 1));
  nsCOMPtr<ovIHostInfoStructureMutable> view = new ovHostInfoStructureMutable(nullptr, nsCString("bob@users.test"));
  nsCOMPtr<ovIHostInfoStructure> responder;
  ASSERT_EQ(view->GetHostInfoStructure(getter_AddRefs(responder)), NS_OK);
  EXPECT_EQ(service->Mediate(nullptr, responder, listener, hello), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(service->Mediate(context, nullptr, listener, hello), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(service->Mediate(context, responder, nullptr, hello), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(service->Mediate(context, responder, listener, nullptr), NS_ERROR_NULL_POINTER);
  // A responder without a rendezvous server has no mediator.
  ASSERT_EQ(protocol->Init(context, listener), NS_OK);
  // The request needs the responder's rendezvous server as mediator; with none set the call itself
  // returns the failure.
  EXPECT_EQ(protocol->Request(responder, hello), NS_ERROR_FAILURE);
}

// Takes the external hellos the service hands on.
class MFPServiceRecorder final : public ovIMFPService {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD SendExternalHello(PRInt32 aVersion, const PRUint8* aTagData, PRInt32 aTagSize,
                               const PRNetAddr* aInitiatorAddr) override {
    // The same lock guards mHellos here, in Hellos and in Clear, so a hello may arrive on a thread
    // other than the test's.
    std::lock_guard<std::mutex> lock(mLock);
    mHellos.push_back(std::to_string(aVersion) + " " + std::string(reinterpret_cast<const char*>(aTagData), aTagSize) +
                      " " + Text(*aInitiatorAddr) + ":" + std::to_string(PR_ntohs(aInitiatorAddr->inet.port)));
    return NS_OK;
  }
  std::vector<std::string> Hellos() {
    std::lock_guard<std::mutex> lock(mLock);
    // Returns a copy made under the lock, so the caller can compare it while further hellos come
    // in.
    return mHellos;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mLock);
    mHellos.clear();
  }
  NS_IMETHOD Init() override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD Start(ovIMFPConfig*, ovINetworkContext*, PRInt32*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD Shutdown() override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD IsRunning(PRBool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD CloseAllSessions() override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD Bind() override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD Unbind() override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetLocalAddress(PRNetAddr*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetEnabled(PRBool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetEnabledByDefault(PRBool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SetEnabledByDefault(PRBool) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetConnApproach(PRUint16*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetMFPInstance(MFP_instance_h*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetConfig(ovIMFPConfig**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetLoop(ovIMFPPollingLoop**) override { return NS_ERROR_NOT_IMPLEMENTED; }

 private:
  ~MFPServiceRecorder() = default;
  std::mutex mLock;
  std::vector<std::string> mHellos;
};
NS_IMPL_ISUPPORTS(MFPServiceRecorder, ovIMFPService)

std::string Framed(const std::string& aBencoded) {
  // Puts the length in front as four bytes, highest first, without counting those four. The 21
  // bytes of the status answer get 00 00 00 15.
  std::string out(4, '\0');
  const size_t length = aBencoded.size();
  out[0] = char(length >> 24);
  out[1] = char(length >> 16);
  out[2] = char(length >> 8);
  out[3] = char(length);
  return out + aBencoded;
}

// The hello keys of 127.0.0.1:4242 (or aHost), version 7, tag "tag-bytes".
std::string HelloKeys(const std::string& aHost = "127.0.0.1") {
  const std::string text = aHost + std::string(1, '\0');
  // Keys stand in sorted order, as bencoding demands, and cmd sorts ahead of them all. The
  // surrounding d and e are left out, so callers put d3:cmd3:hlo in front and close with e.
  return "8:initAddr" + std::to_string(text.size()) + ":" + text + "12:initAddrPorti4242e12:initAddrSizei" +
         std::to_string(text.size()) + "e3:tag9:tag-bytes7:tagSizei9e3:veri7e";
}

// Initialises the network context for each test with the host bound to carol as its rendezvous
// server, and builds a new mediating service beside it. The recorder is shared by the whole suite.
class MediatingServerSide : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sRecorder = new MFPServiceRecorder;
    NS_ADDREF(sRecorder);
    ovtest::RegisterServiceDouble(OV_MFPSERVICE_CONTRACTID, static_cast<ovIMFPService*>(sRecorder));
  }
  static void TearDownTestSuite() { NS_RELEASE(sRecorder); }
  void SetUp() override {
    // The recorder outlives each test, so hellos from an earlier one have to go first.
    sRecorder->Clear();
    mContext = do_GetService(OV_NETWORKCONTEXT_CONTRACTID);
    ASSERT_TRUE(mContext);
    ASSERT_EQ(mContext->Init(nullptr, 36000), NS_OK);
    // This host is bound to carol.
    nsCOMPtr<ovIHostInfoStructureMutable> view = new ovHostInfoStructureMutable(nullptr, nsCString("me@users.test"));
    // Sets the peer whose hellos are accepted; the tests send as carol to be heard and as mallory
    // to be refused.
    ASSERT_EQ(view->SetRandevueServer(nsCString("carol@users.test")), NS_OK);
    nsCOMPtr<ovIHostInfoStructure> setup;
    ASSERT_EQ(view->GetHostInfoStructure(getter_AddRefs(setup)), NS_OK);
    ASSERT_EQ(mContext->SetThisHostSetup(setup), NS_OK);
    ASSERT_EQ(mContext->GetProtocolServer(getter_AddRefs(mServer)), NS_OK);
    // Two views of one object: the plain pointer reaches Accept and AcceptedCount, while
    // mServiceRef holds the reference that keeps it alive.
    mService = new ovMFPMediatingService();
    mServiceRef = static_cast<ovIMFPMediatingService*>(mService);
  }
  void TearDown() override {
    PRInt32 state = 0;
    // Runs even when SetUp stopped early, so the context may be null or not running, and only a
    // running one is closed.
    if (mContext) mContext->GetRunState(&state);
    if (state == OV_RUNSTATE_RUNNING) mContext->Close();
  }
  // Accepts a connection from aSender (unsecured when null), writes aBytes
  // on its raw end and reads until the host closes it: what came back.
  std::string Converse(const char* aSender, const std::string& aBytes, nsresult* aAccepted) {
    PRFileDesc* raw = nullptr;
    nsCOMPtr<ovtest::LoopbackSocket> mine = ovtest::NewWrappedTcpPair(&raw);
    EXPECT_TRUE(mine && raw);
    // Returns before aAccepted is written, so callers that start it at NS_ERROR_FAILURE see the
    // missing pair there too.
    if (!mine || !raw) return "<no pair>";
    // Without an identification on the socket the connection counts as unsecured, which Accept
    // refuses with NS_ERROR_NOT_AVAILABLE.
    if (aSender) {
      nsCOMPtr<ovIPeerIdentification> sender = do_CreateInstance(OV_PEERIDENTIFICATION_CONTRACTID);
      sender->SetPeerId(nsCString(aSender));
      mine->SetPeerIdentification(sender);
    }
    *aAccepted = mService->Accept(mServer, mine);
    // Gives up the test's own reference, so that it does not keep the host's end open while the
    // loop below waits for the close.
    mine = nullptr;
    PR_Send(raw, aBytes.data(), PRInt32(aBytes.size()), 0, PR_SecondsToInterval(10));
    std::string answer;
    char buffer[256];
    for (;;) {
      // A result of 0 means the host closed the connection and a negative one an error or the
      // timeout; both end the loop with what has arrived so far. The 60 seconds are counted for
      // each receive, not for the whole answer.
      PRInt32 n = PR_Recv(raw, buffer, sizeof buffer, 0, PR_SecondsToInterval(60));
      if (n <= 0) break;
      answer.append(buffer, size_t(n));
    }
    PR_Close(raw);
    return answer;
  }

  static inline MFPServiceRecorder* sRecorder = nullptr;
  nsCOMPtr<ovINetworkContext> mContext;
  nsCOMPtr<ovIProtocolServer> mServer;
  ovMFPMediatingService* mService = nullptr;
  nsCOMPtr<ovIMFPMediatingService> mServiceRef;
};

TEST_F(MediatingServerSide, AHelloFromTheRendezvousServerIsHandedOnAndAnswered) {
  nsresult accepted = NS_ERROR_FAILURE;
  const std::string answer =
      Converse("carol@users.test", OV_MFP_MEDIATION_SIGNATURE + Framed("d3:cmd3:hlo" + HelloKeys() + "e"), &accepted);
  EXPECT_EQ(accepted, NS_OK);
  EXPECT_EQ(answer, Framed("d3:cmd4:stat3:resi0ee"));
  EXPECT_EQ(sRecorder->Hellos(), std::vector<std::string>{"7 tag-bytes 127.0.0.1:4242"});
  // The service let the finished conversation go.
  EXPECT_TRUE(ovtest::WaitFor([&] { return mService->AcceptedCount() == 0; }, std::chrono::seconds(60)));
}

// Converse sends its bytes only after Accept has returned, so what a request says cannot change
// Accept's result: the bad requests are accepted as connections and dropped later. The unsecured
// one is turned down by Accept itself.
TEST_F(MediatingServerSide, WhatTheResponderRefusesGetsNoAnswerAndIsLetGo) {
  struct Row {
    const char* what;
    const char* sender;
    std::string bytes;
    nsresult accepted;
  } rows[] = {
      {"a hello from a peer that is not the rendezvous server", "mallory@users.test",
       Framed("d3:cmd3:hlo" + HelloKeys() + "e"), NS_OK},
      {"an initiator that is not IPv4", "carol@users.test", Framed("d3:cmd3:hlo" + HelloKeys("::1") + "e"), NS_OK},
      {"a status where a request belongs", "carol@users.test", Framed("d3:cmd4:stat3:resi0ee"), NS_OK},
      {"a hello whose tagSize passes its tag", "carol@users.test",
       Framed("d3:cmd3:hlo8:initAddr10:127.0.0.1" + std::string(1, '\0') +
              "12:initAddrPorti4242e12:initAddrSizei10e3:tag16:0123456789abcdef7:tagSizei4294967295e3:veri7ee"),
       NS_OK},
      {"an unsecured connection", nullptr, Framed("d3:cmd3:hlo" + HelloKeys() + "e"), NS_ERROR_NOT_AVAILABLE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    nsresult accepted = NS_ERROR_FAILURE;
    const std::string answer = Converse(row.sender, OV_MFP_MEDIATION_SIGNATURE + row.bytes, &accepted);
    EXPECT_EQ(accepted, row.accepted);
    EXPECT_EQ(answer, "") << "nothing is sent";
    EXPECT_TRUE(sRecorder->Hellos().empty());
    // The count is polled because the service may drop the conversation a little after the closed
    // connection is seen here; it must be 0 also when Accept refused.
    EXPECT_TRUE(ovtest::WaitFor([&] { return mService->AcceptedCount() == 0; }, std::chrono::seconds(60)));
  }
}

}  // namespace
