/*
 * Runs the instance helpers against a live XPCOM runtime. A global environment starts XPCOM and
 * registers one factory per row of a component table: the real lexical analyzer, the real string
 * output stream and an address double. The tests then call the helpers, mostly over tables of
 * cases, and read the double's fields directly to see what a helper stored in it. Platform
 * addresses come from a small builder that parses numeric text and sets the port in network order.
 */
#include <gtest/gtest.h>
#include <prnetdb.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/src/ovCoreDataConstructors.h"
#include "core/src/ovCoreValueConstructors.h"
#include "core/static/ovInstanceHelpers.h"
#include "nsCOMPtr.h"
#include "nsIComponentRegistrar.h"
#include "nsIGenericFactory.h"
#include "nsXPCOM.h"
#include "ovIIPAddress.h"
#include "ovILexicalAnalyzer.h"
#include "ovIStringOutputStream.h"

namespace {

// The address object as the helpers use it: host, port and flag kept, a
// text parsed at its first colon.
class TestAddress final : public ovIIPAddress {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIIPADDRESS
  TestAddress() = default;

  nsCString mHost;
  // -1 stands for "no port": FromString falls back to it, and ToString leaves the port out for it.
  PRInt32 mPort = -1;
  PRBool mAccessible = PR_TRUE;

 private:
  // Private, so an instance can go away only through Release; a stack object or a plain delete
  // does not compile.
  ~TestAddress() = default;
};

NS_IMPL_ISUPPORTS(TestAddress, ovIIPAddress)

NS_IMETHODIMP TestAddress::ToString(nsACString& aText) {
  aText.Assign(mHost);
  if (mPort > 0) {
    aText.Append(':');
    aText.AppendInt(mPort);
  }
  return NS_OK;
}
NS_IMETHODIMP TestAddress::FromString(const nsACString& aText) {
  // Both fields are reset before parsing, so the early return below cannot leave a host or port
  // from an earlier text.
  mHost.Truncate();
  mPort = -1;
  PRInt32 colon = aText.FindChar(':');
  if (colon < 0) return NS_OK;
  mHost.Assign(Substring(aText, 0, PRUint32(colon)));
  PRInt32 error = 0;
  PRInt32 port = nsCString(Substring(aText, PRUint32(colon) + 1)).ToInteger(&error);
  if (error == 0) mPort = port;
  return NS_OK;
}
NS_IMETHODIMP TestAddress::GetAccessible(PRBool* aAccessible) {
  *aAccessible = mAccessible;
  return NS_OK;
}
NS_IMETHODIMP TestAddress::SetAccessible(PRBool aAccessible) {
  mAccessible = aAccessible;
  return NS_OK;
}
NS_IMETHODIMP TestAddress::GetHost(nsACString& aHost) {
  aHost.Assign(mHost);
  return NS_OK;
}
NS_IMETHODIMP TestAddress::SetHost(const nsACString& aHost) {
  mHost.Assign(aHost);
  return NS_OK;
}
NS_IMETHODIMP TestAddress::GetPort(PRInt32* aPort) {
  *aPort = mPort;
  return NS_OK;
}
NS_IMETHODIMP TestAddress::SetPort(PRInt32 aPort) {
  mPort = aPort;
  return NS_OK;
}
NS_IMETHODIMP TestAddress::Equals(ovIIPAddress*, PRBool*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP TestAddress::EqualsHost(ovIIPAddress*, PRBool*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP TestAddress::Clone(ovIIPAddress**) { return NS_ERROR_NOT_IMPLEMENTED; }

// Generates TestAddressConstructor, which the last row of the table below names.
NS_GENERIC_FACTORY_CONSTRUCTOR(TestAddress)

const nsModuleComponentInfo kRows[] = {
    {"Lexical Analyzer", OV_LEXICALANALYZER_CID, OV_LEXICALANALYZER_CONTRACTID, ovLexicalAnalyzerConstructor},
    {"String Output Stream",
     {0x5d0b7a43, 0x2e0f, 0x4c88, {0xa6, 0x1b, 0x93, 0x0e, 0x4f, 0x57, 0xc2, 0x1d}},
     OV_STRINGOUTPUTSTREAM_CONTRACTID,
     ovStringOutputStreamConstructor},
    {"IP address double",
     {0x7a6e9c10, 0x51d3, 0x4b2f, {0x8c, 0x04, 0x6e, 0x2b, 0x9a, 0x71, 0x35, 0xd8}},
     OV_IPADDRESS_CONTRACTID,
     TestAddressConstructor},
};

class Runtime : public ::testing::Environment {
 public:
  void SetUp() override {
    // XPCOM has to be up before the registrar can be fetched, and the factories have to be
    // registered before a test asks for an instance.
    ASSERT_EQ(NS_InitXPCOM2(nullptr, nullptr, nullptr), NS_OK);
    nsCOMPtr<nsIComponentRegistrar> registrar;
    ASSERT_EQ(NS_GetComponentRegistrar(getter_AddRefs(registrar)), NS_OK);
    // Iterates by reference so that &row points into kRows, which lives as long as the program,
    // and not at a copy that ends with the loop step.
    for (const nsModuleComponentInfo& row : kRows) {
      nsCOMPtr<nsIGenericFactory> factory;
      ASSERT_EQ(NS_NewGenericFactory(getter_AddRefs(factory), &row), NS_OK);
      ASSERT_EQ(registrar->RegisterFactory(row.mCID, row.mDescription, row.mContractID, factory), NS_OK);
    }
  }
  void TearDown() override { NS_ShutdownXPCOM(nullptr); }
};
// Runs during static initialization, so the environment is known before the tests start.
// Googletest takes ownership of the object and deletes it; nothing here may do so.
const auto* const kRuntime = ::testing::AddGlobalTestEnvironment(new Runtime);

// The downcast is unchecked. It holds because TestAddress is the class this program registers
// under the address contract ID; registering another class there would make it undefined
// behaviour.
TestAddress* AsTest(ovIIPAddress* aAddress) { return static_cast<TestAddress*>(aAddress); }

PRNetAddr NetAddr(const char* aText, PRUint16 aPort) {
  PRNetAddr addr;
  memset(&addr, 0, sizeof(addr));
  // EXPECT and not ASSERT, because the fatal form needs a function that returns void.
  EXPECT_EQ(PR_StringToNetAddr(aText, &addr), PR_SUCCESS) << aText;
  // The macro picks the port field by the address family, so the text must be parsed first. The
  // field is in network order: 8080 is 0x1F90 and is stored as the bytes 1F 90.
  PR_NetAddrInetPort(&addr) = PR_htons(aPort);
  return addr;
}

TEST(InstanceHelpersTest, CreatesALexicalAnalyzer) {
  // A null result pointer gives NS_ERROR_INVALID_ARG here, while the address helpers below answer
  // NS_ERROR_NULL_POINTER.
  EXPECT_EQ(OV_CreateLexicalAnalyzer(nullptr), NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovILexicalAnalyzer> analyzer;
  ASSERT_EQ(OV_CreateLexicalAnalyzer(getter_AddRefs(analyzer)), NS_OK);
  ASSERT_TRUE(analyzer);
  ASSERT_EQ(analyzer->InitWithString(NS_LITERAL_CSTRING("port 80")), NS_OK);
  nsCString token;
  PRUint32 type = 0;
  ASSERT_EQ(analyzer->NextToken(token, &type), NS_OK);
  EXPECT_EQ(type, PRUint32(ovILexicalAnalyzer::WORD));
  EXPECT_STREQ(token.get(), "port");
}

// Bytes 0x20 to 0x7E stay as they are and the others become % and two upper-case hex digits; the
// fourth row checks both edges. A literal '%' is not escaped, so the bytes '%', '4', '1' give
// "%41" and the text cannot be turned back into bytes unambiguously.
TEST(InstanceHelpersTest, BytesToString) {
  struct Case {
    std::vector<PRUint8> bytes;
    const char* text;
  } cases[] = {
      {{0x41, 0x0A}, "A%0A"},
      {{}, ""},
      {{'%', '4', '1'}, "%41"},
      {{0x00, 0xFF, 0x7F, 0x20, 0x7E, 0x1F}, "%00%FF%7F ~%1F"},
      {{'o', 'k'}, "ok"},
  };
  for (const Case& c : cases) {
    // Starts non-empty to show that the helper replaces the text, also for empty input.
    nsCString text("stale");
    // data() of an empty vector may be null, so null with length 0 has to succeed, whereas null
    // with length 3 below is an error.
    EXPECT_EQ(OV_BytesToString(c.bytes.data(), PRUint32(c.bytes.size()), text), NS_OK);
    EXPECT_STREQ(text.get(), c.text);
  }
  nsCString text;
  EXPECT_EQ(OV_BytesToString(nullptr, 3, text), NS_ERROR_NULL_POINTER);
}

TEST(InstanceHelpersTest, AddressesFromText) {
  struct Case {
    const char* text;
    PRInt32 kind;
    const char* host;
    PRInt32 port;
  } cases[] = {
      {"10.0.0.1:80", 1, "10.0.0.1", 80},
      {"peer.example:36000", 0, "peer.example", 36000},
      {"10.0.0.1:", 1, "10.0.0.1", -1},
      {"10.0.0.1", 7, "", -1},  // no colon: no host
  };
  for (const Case& c : cases) {
    nsCOMPtr<ovIIPAddress> address;
    ASSERT_EQ(OV_CreateIPAddressFromString(nsCString(c.text), c.kind, getter_AddRefs(address)), NS_OK) << c.text;
    EXPECT_STREQ(AsTest(address)->mHost.get(), c.host) << c.text;
    EXPECT_EQ(AsTest(address)->mPort, c.port) << c.text;
    // The kind argument reaches the accessible flag unchanged: 7 stays 7 and is not reduced to 1.
    EXPECT_EQ(AsTest(address)->mAccessible, c.kind) << c.text;
  }
  EXPECT_EQ(OV_CreateIPAddressFromString(NS_LITERAL_CSTRING("1.2.3.4:5"), 1, nullptr), NS_ERROR_NULL_POINTER);
}

TEST(InstanceHelpersTest, AddressesFromPlatformAddresses) {
  struct Case {
    const char* numeric;
    PRUint16 ownPort;
    PRInt32 port;
    const char* host;
    PRInt32 expectedPort;
  } cases[] = {
      {"127.0.0.1", 8080, 0, "127.0.0.1", 8080},  // port 0: the address's own
      {"127.0.0.1", 8080, 80, "127.0.0.1", 80},
      {"192.168.10.20", 1, 0, "192.168.10.20", 1},
      {"::1", 443, 0, "::1", 443},
      {"fe80::1:2", 9, 36000, "fe80::1:2", 36000},
  };
  for (const Case& c : cases) {
    PRNetAddr addr = NetAddr(c.numeric, c.ownPort);
    nsCOMPtr<ovIIPAddress> address;
    // A port argument other than 0 wins over the address's own: own port 8080 with argument 80
    // gives 80.
    ASSERT_EQ(OV_CreateIPAddressFromNetAddr(&addr, c.port, 1, getter_AddRefs(address)), NS_OK) << c.numeric;
    EXPECT_STREQ(AsTest(address)->mHost.get(), c.host) << c.numeric;
    EXPECT_EQ(AsTest(address)->mPort, c.expectedPort) << c.numeric;
    // And back to a platform address.
    PRNetAddr back;
    // back is not initialized, so whatever is read from it below must have been written by the
    // helper.
    ASSERT_EQ(OV_IPAddressToNetAddr(address, &back), NS_OK) << c.numeric;
    EXPECT_EQ(back.raw.family, addr.raw.family) << c.numeric;
    EXPECT_EQ(PR_ntohs(PR_NetAddrInetPort(&back)), c.expectedPort) << c.numeric;
    char text[64];
    // The platform text holds the address without its port, hence the comparison with the bare
    // host.
    ASSERT_EQ(PR_NetAddrToString(&back, text, sizeof(text)), PR_SUCCESS);
    EXPECT_STREQ(text, c.host) << c.numeric;
  }
  PRNetAddr addr = NetAddr("127.0.0.1", 1);
  EXPECT_EQ(OV_CreateIPAddressFromNetAddr(&addr, 0, 1, nullptr), NS_ERROR_NULL_POINTER);
}

// The one text of an address every log line and snapshot shows.
TEST(InstanceHelpersTest, AddressTexts) {
  struct Case {
    const char* numeric;
    PRUint16 port;
    const char* text;
    const char* withPort;
  } cases[] = {
      {"127.0.0.1", 36000, "127.0.0.1", "127.0.0.1:36000"},
      {"192.168.10.20", 0, "192.168.10.20", "192.168.10.20:0"},
      {"::1", 443, "::1", "::1:443"},
      {"fe80::1:2", 9, "fe80::1:2", "fe80::1:2:9"},
  };
  for (const Case& c : cases) {
    PRNetAddr addr = NetAddr(c.numeric, c.port);
    // The helper's string is a temporary that lives to the end of the full expression, so get() is
    // usable only inside this statement.
    EXPECT_STREQ(OV_NetAddrToText(addr).get(), c.text) << c.numeric;
    // The port is appended after a plain colon even when it is 0, and IPv6 gets no brackets: "::1"
    // with 443 reads "::1:443".
    EXPECT_STREQ(OV_NetAddrToText(addr, true).get(), c.withPort) << c.numeric;
  }
  // An address the platform has no text for gives none, with or without
  // port; so does no connection.
  PRNetAddr unknown;
  memset(&unknown, 0, sizeof(unknown));
  unknown.raw.family = 12345;
  EXPECT_TRUE(OV_NetAddrToText(unknown).IsEmpty());
  EXPECT_TRUE(OV_NetAddrToText(unknown, true).IsEmpty());
  EXPECT_TRUE(OV_PeerAddrToText(nullptr, true).IsEmpty());
}

TEST(InstanceHelpersTest, OnlyNumericHostsConvertToPlatformAddresses) {
  struct Case {
    const char* host;
    PRInt32 port;
    nsresult result;
    PRUint16 port16;
  } cases[] = {
      {"10.1.2.3", 443, NS_OK, 443},
      {"10.1.2.3", -1, NS_OK, 0},
      {"peer.example.org", 80, NS_ERROR_NOT_AVAILABLE, 0},
      {"", 80, NS_ERROR_NOT_AVAILABLE, 0},
      {"10.1.2", 80, NS_OK, 80},  // the platform's inet_aton reading
  };
  for (const Case& c : cases) {
    nsCOMPtr<ovIIPAddress> address;
    // ":" parses to an empty host and port -1, which gives a blank double. Its fields are then set
    // directly, so hosts and ports need not pass through FromString.
    ASSERT_EQ(OV_CreateIPAddressFromString(NS_LITERAL_CSTRING(":"), 1, getter_AddRefs(address)), NS_OK);
    AsTest(address)->mHost.Assign(c.host);
    AsTest(address)->mPort = c.port;
    PRNetAddr out;
    // The fill makes a port the helper did not write visible: the row with port -1 expects 0, but
    // untouched bytes would read 0xABAB.
    memset(&out, 0xAB, sizeof(out));
    EXPECT_EQ(OV_IPAddressToNetAddr(address, &out), c.result) << c.host;
    // After a failure the contents of out are not checked, so callers can rely only on the result
    // code.
    if (c.result == NS_OK) {
      EXPECT_EQ(PR_ntohs(PR_NetAddrInetPort(&out)), c.port16) << c.host;
    }
  }
  PRNetAddr out;
  EXPECT_EQ(OV_IPAddressToNetAddr(nullptr, &out), NS_ERROR_NULL_POINTER);
}

}  // namespace
