// Signing resources and checking them against their stored signatures:
// real keys and certificates made by certutil in a temporary NSS profile,
// the real trust domain manager, XML signer, factory, property cache and
// database service on a real SQLite file in that profile. The user's
// credentials and the Peer adapter's GetMyPeer are doubles.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CryptoTestSupport.h"
#include "ResourceServiceDoubles.h"
#include "ResourceTestSupport.h"
#include "XmlTestSupport.h"
#include "core/src/ovCoreValueConstructors.h"
#include "core/src/ovSchedulingConstructors.h"
#include "database/src/ovDatabaseConstructors.h"
#include "database/src/ovDatabaseDataSource.h"
#include "database/src/ovDatabaseService.h"
#include "module/ovModuleFactory.h"
#include "nsIInterfaceRequestor.h"
#include "nsIObserver.h"
#include "nsServiceManagerUtils.h"
#include "ovDeploymentSettings.h"
#include "ovIBasicTypeConverterService.h"
#include "ovIDatabaseDataSource.h"
#include "ovIDatabaseService.h"
#include "ovINetworkContext.h"
#include "ovIPrivateKey.h"
#include "ovIResourceFactory.h"
#include "ovIResourceSigner.h"
#include "ovITrustDomainManager.h"
#include "resource/src/ovResourceConstructors.h"
#include "resource/src/ovResourceFactory.h"
#include "resource/src/ovResourceServices.h"
#include "resource/src/ovResourceSignerVerifier.h"

namespace {

using ovtest::CertTool;

// Serves both as the nickname of this authority and as the issuer of mallory's certificate. It is
// not handed to the trust domain manager, so what it issues does not count as trusted.
const char kOtherCA[] = "elsewhere-ca";

// The network context as far as the signer uses it: the registry that
// hands out the trust domain manager.
class ContextDouble final : public nsIInterfaceRequestor {
 public:
  NS_DECL_ISUPPORTS
  explicit ContextDouble(ovITrustDomainManager* aTrust) : mTrust(aTrust) {}
  NS_IMETHOD GetInterface(const nsIID& aIID, void** aResult) override {
    // Any other interface is refused, and so is this one once mTrust has been cleared at the end
    // of a test.
    if (!mTrust || !aIID.Equals(NS_GET_IID(ovITrustDomainManager))) return NS_ERROR_NO_INTERFACE;
    return mTrust->QueryInterface(aIID, aResult);
  }
  // Public so that DropNssObjects can empty it while the registrar still holds the double.
  nsCOMPtr<ovITrustDomainManager> mTrust;

 private:
  ~ContextDouble() = default;
};
NS_IMPL_ISUPPORTS(ContextDouble, nsIInterfaceRequestor)

class ResourceSignerVerifierTest : public ovtest::CryptoProfileTest {
 protected:
  void SetUp() override {
    CryptoProfileTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it has to be checked
    // here before going on.
    if (HasFatalFailure()) return;
    CertTool tool = Tool();
    // The nickname is the domain itself. It is the issuer named for alice and bob below and the
    // name later passed to AddTrustedCertificate.
    tool.MakeAuthority(OV_USERS_DOMAIN, "CN=Ovelandi Users,O=Ovelandi");
    tool.MakeIssued("alice", "CN=alice@" OV_USERS_DOMAIN, OV_USERS_DOMAIN);
    tool.MakeIssued("bob", "CN=bob@" OV_USERS_DOMAIN, OV_USERS_DOMAIN);
    // In the store with its key, but from a domain nobody trusts.
    tool.MakeAuthority(kOtherCA, "CN=Somewhere Else");
    tool.MakeIssued("mallory", "CN=mallory@elsewhere.org", kOtherCA);
    // Comes after the last certificate is made, as certutil works on the profile from another
    // process.
    ASSERT_EQ(OpenNss(), NS_OK);

    ASSERT_EQ(xmltest::RegisterXmlRows(), NS_OK);
    ASSERT_EQ(restest::RegisterResourceRows(), NS_OK);
    static const xmltest::ModuleRow kRows[] = {{10, ovDateTimeConstructor},
                                               {28, ovBackgroundThreadPoolConstructor},
                                               {103, ovResourceAdapterConstructor},
                                               {106, ovResourceIdGeneratorConstructor},
                                               {108, ovResourceListAdapterConstructor},
                                               {111, ovModuleConstruct<ovResourceSignerVerifier, false>},
                                               {116, ovModuleConstruct<ovDatabaseService, true>}};
    ASSERT_EQ(xmltest::RegisterModuleRows(kRows), NS_OK);
    mCredentials = new restest::FakeCredentials();
    ASSERT_EQ(restest::RegisterDouble(OV_USERCREDENTIALS_CONTRACTID, static_cast<ovIUserCredentials*>(mCredentials)),
              NS_OK);
    mPeers = new restest::FakePeerAdapter();
    ASSERT_EQ(restest::RegisterDouble(OV_PEERADAPTER_CONTRACTID, static_cast<ovIPeerAdapter*>(mPeers)), NS_OK);
    nsresult rv;
    nsCOMPtr<ovITrustDomainManager> trust = do_CreateInstance(OV_TRUSTDOMAINMANAGER_CONTRACTID, &rv);
    ASSERT_EQ(rv, NS_OK);
    // This is the one domain trusted in the tests. It is what separates alice and bob from
    // mallory, whose certificate and key are in the same store.
    ASSERT_EQ(trust->AddTrustedCertificate(nsCString(OV_USERS_DOMAIN)), NS_OK);
    mContext = new ContextDouble(trust);
    ASSERT_EQ(restest::RegisterDouble(OV_NETWORKCONTEXT_CONTRACTID, static_cast<nsIInterfaceRequestor*>(mContext)),
              NS_OK);

    mDirs = std::make_unique<restest::Directories>();
    ASSERT_EQ(mDirs->NewManager(mManager), NS_OK);
    ASSERT_EQ(ovDatabaseDataSourceConstructor(nullptr, NS_GET_IID(ovIDatabaseDataSource), getter_AddRefs(mSource)),
              NS_OK);
    // Two pointers to one object: the concrete type is needed for InitWith, the interface for
    // registration and for the tests.
    mFactoryImpl = new ovResourceFactory();
    mFactory = mFactoryImpl;
    ASSERT_EQ(restest::RegisterDouble(OV_RESOURCEFACTORY_CONTRACTID, static_cast<ovIResourceFactory*>(mFactory)),
              NS_OK);
    mService = do_CreateInstance(OV_DATABASESERVICE_CONTRACTID, &rv);
    ASSERT_EQ(rv, NS_OK);
    ASSERT_EQ(restest::RegisterDouble(OV_DATABASESERVICE_CONTRACTID, mService), NS_OK);
    nsCOMPtr<nsIObserver> observer = do_QueryInterface(mService);
    // The profile notification is handed straight to the service, which makes its database usable
    // before the factory is given the service.
    ASSERT_EQ(observer->Observe(nullptr, "profile-do-change", nullptr), NS_OK);
    nsCOMPtr<ovIBasicTypeConverterService> converter = do_GetService(OV_BASICTYPECONVERTERSERVICE_CONTRACTID);
    ASSERT_TRUE(converter);
    // Completes the factory, which was registered above in an unfinished state. It can only happen
    // now, because the call takes the database service as an argument.
    ASSERT_EQ(mFactoryImpl->InitWith(converter, mManager, mSource, mService), NS_OK);
    mSigner = do_CreateInstance(OV_RESOURCESIGNER_CONTRACTID, &rv);
    ASSERT_EQ(rv, NS_OK);
  }
  // Lets go of whatever may hold keys or certificates while NSS is still open. The null checks
  // also let it run after a SetUp that stopped halfway.
  void DropNssObjects() override {
    mSigner = nullptr;
    mKeys.clear();
    if (mService) {
      // Releasing mService alone would not end the service, because its registration holds another
      // reference. The shutdown notice tells it to finish while the rest is still in place.
      nsCOMPtr<nsIObserver> observer = do_QueryInterface(mService);
      observer->Observe(nullptr, "xpcom-shutdown", nullptr);
      mService = nullptr;
    }
    mFactory = nullptr;
    mFactoryImpl = nullptr;
    // These two calls empty state that belongs to no fixture member, so releasing the members
    // would leave it for the next test.
    ovResourceServices::Clear();
    ovDatabaseDataSource::ClearCurrent();
    mSource = nullptr;
    mManager = nullptr;
    // The registrar keeps the double until the platform stops: its
    // certificates must go before NSS does.
    if (mContext) mContext->mTrust = nullptr;
    mContext = nullptr;
    mPeers = nullptr;
    mCredentials = nullptr;
  }
  void TearDown() override {
    // Has to come before the base class takes the profile down.
    DropNssObjects();
    CryptoProfileTest::TearDown();
  }

  // Without a certificate of that nickname the result is null and no failure is recorded here, so
  // callers assert on the key. The copy in mKeys keeps the key until DropNssObjects releases it.
  nsCOMPtr<ovIPrivateKey> KeyOf(const std::string& aNickname) {
    nsCOMPtr<ovICertificate> certificate = CertificateByNickname(aNickname);
    nsCOMPtr<ovIPrivateKey> key;
    if (certificate) {
      EXPECT_EQ(certificate->GetPrivateKey(getter_AddRefs(key)), NS_OK) << aNickname;
    }
    mKeys.push_back(key);
    return key;
  }
  // A stored File with a few values.
  nsCOMPtr<ovIResource> StoredFile(const char* aName) {
    nsCOMPtr<ovIResource> file;
    EXPECT_EQ(mFactory->CreateResource(restest::Desc(mManager, "File"), getter_AddRefs(file)), NS_OK);
    // The failure is already recorded; the null goes back to the caller, which asserts on it.
    if (!file) return file;
    EXPECT_EQ(file->SetProperty(nsCString("Name"), nsCString(aName)), NS_OK);
    EXPECT_EQ(file->SetInt64Property(nsCString("Size"), 4096), NS_OK);
    EXPECT_EQ(file->SetProperty(nsCString("Hash"), nsCString("0123456789abcdef")), NS_OK);
    // Writes the row that later steps look for from outside this object, through the command line
    // and through GetResource.
    EXPECT_EQ(mSource->Persist(file), NS_OK);
    return file;
  }
  // Signs and attaches the signature; aSignerName overrides the name the
  // signature carries.
  void Attach(ovIResource* aResource, const std::string& aKeyOf, const std::string& aSignerName) {
    nsCOMPtr<ovIPrivateKey> key = KeyOf(aKeyOf);
    ASSERT_TRUE(key);
    nsCOMPtr<ovIResource> signature;
    // The key signs and the name is only carried along. The new signature is not yet tied to the
    // file; that takes the AddChild call below.
    ASSERT_EQ(mSigner->Sign(aResource, key, nsCString(aKeyOf.c_str()), getter_AddRefs(signature)), NS_OK);
    ASSERT_TRUE(signature);
    // Verify finds the signer's certificate by this name. Alice's key under the name "nobody"
    // therefore gives NS_ERROR_NOT_AVAILABLE, although the signature itself fits the file.
    if (aSignerName != aKeyOf) {
      ASSERT_EQ(signature->SetProperty(nsCString("SignerName"), nsCString(aSignerName.c_str())), NS_OK);
    }
    ASSERT_EQ(aResource->AddChild(signature), NS_OK);
    // The child link names the signed resource.
    nsCString id, parent;
    ASSERT_EQ(aResource->GetId(id), NS_OK);
    ASSERT_EQ(signature->GetProperty(nsCString("ParentId"), parent), NS_OK);
    EXPECT_EQ(std::string(parent.get()), std::string(id.get()));
  }
  // Asks the database file from a separate sqlite3 process, so it sees what has really been
  // written, not what this process holds in memory. The output keeps its line end, which is why
  // the expected counts read "0\n".
  std::string Cli(const std::string& aSql) {
    ovtest::CommandResult r =
        ovtest::RunCommand("sqlite3 " + (mProfile / "ovelandi/resources.db").string() + " " + ovtest::Quote(aSql));
    return r.output;
  }

  // Declared before mManager and therefore destroyed after it, as members go in reverse order.
  std::unique_ptr<restest::Directories> mDirs;
  nsCOMPtr<ovIResourceDescManager> mManager;
  nsCOMPtr<ovIDatabaseDataSource> mSource;
  nsCOMPtr<ovResourceFactory> mFactoryImpl;
  nsCOMPtr<ovIResourceFactory> mFactory;
  nsCOMPtr<ovIDatabaseService> mService;
  nsCOMPtr<ovIResourceSigner> mSigner;
  nsCOMPtr<restest::FakeCredentials> mCredentials;
  nsCOMPtr<restest::FakePeerAdapter> mPeers;
  nsCOMPtr<ContextDouble> mContext;
  std::vector<nsCOMPtr<ovIPrivateKey>> mKeys;
};

// The two names differ where a case needs a signature that claims to come from someone else.
struct Signing {
  const char* key;     // whose key signs
  const char* signer;  // the name the signature carries
};

TEST_F(ResourceSignerVerifierTest, VerdictsOverStoredSignatures) {
  struct Case {
    const char* name;
    std::vector<Signing> signatures;
    bool changeAfterSigning;
    nsresult verdict;
  };
  // NS_OK needs at least one signature that holds and comes from a known, trusted signer. A
  // trusted signer's signature that no longer fits gives NS_ERROR_FAILURE. Signatures that cannot
  // be tied to a trusted signer are passed over, and if no others are left the verdict is
  // NS_ERROR_NOT_AVAILABLE. Mallory's signature under alice's name falls in that last group, not
  // among the broken ones.
  const std::vector<Case> cases = {
      {"no signature stored", {}, false, NS_ERROR_NOT_AVAILABLE},
      {"one signature of the unchanged resource", {{"alice", "alice"}}, false, NS_OK},
      {"two signers, each over the form without the other's signature", {{"alice", "alice"}, {"bob", "bob"}}, false,
       NS_OK},
      {"changed after signing", {{"alice", "alice"}}, true, NS_ERROR_FAILURE},
      {"signer not in the certificate store", {{"alice", "nobody"}}, false, NS_ERROR_NOT_AVAILABLE},
      {"signer in the store but of an untrusted domain", {{"mallory", "mallory"}}, false, NS_ERROR_NOT_AVAILABLE},
      {"untrusted signer changed nothing", {{"mallory", "mallory"}}, true, NS_ERROR_NOT_AVAILABLE},
      {"names a trusted signer, made with another key", {{"mallory", "alice"}}, true, NS_ERROR_NOT_AVAILABLE},
      {"unknown signer beside a good one", {{"alice", "nobody"}, {"bob", "bob"}}, false, NS_OK},
      {"untrusted signer beside a broken good one", {{"mallory", "mallory"}, {"alice", "alice"}}, true,
       NS_ERROR_FAILURE},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case signs its own file, since all of them share one database and the signature count
    // below goes by ParentId.
    nsCOMPtr<ovIResource> file = StoredFile(("file-" + std::to_string(++n)).c_str());
    ASSERT_TRUE(file);
    // Bob signs when alice's signature is already attached, and both must hold afterwards. The
    // signed form therefore has to leave the signatures out.
    for (const Signing& s : c.signatures) Attach(file, s.key, s.signer);
    nsCString id;
    ASSERT_EQ(file->GetId(id), NS_OK);
    // The signatures are rows of the file, found through their parent.
    EXPECT_EQ(Cli("SELECT count(*) FROM _Resource WHERE ResourceType='Signature' AND ParentId='" +
                  std::string(id.get()) + "';"),
              std::to_string(c.signatures.size()) + "\n");
    // The change follows the signing, so the signatures still cover the old name, for example
    // "file-4", while the file now says "renamed".
    if (c.changeAfterSigning) {
      ASSERT_EQ(file->SetProperty(nsCString("Name"), nsCString("renamed")), NS_OK);
    }
    // No case expects this value, so a Verify that succeeds without writing a verdict is noticed.
    nsresult verdict = NS_ERROR_UNEXPECTED;
    // The return value says whether the check could be carried out; the outcome for the resource
    // comes back in verdict.
    ASSERT_EQ(mSigner->Verify(file, &verdict), NS_OK);
    EXPECT_EQ(unsigned(verdict), unsigned(c.verdict));
  }
}

TEST_F(ResourceSignerVerifierTest, AStoredSignatureReadBackStillHolds) {
  nsCOMPtr<ovIResource> file = StoredFile("kept");
  ASSERT_TRUE(file);
  Attach(file, "alice", "alice");
  nsCString id;
  // The id has to be read while the file is still held, as it is the only way back to the stored
  // row.
  ASSERT_EQ(file->GetId(id), NS_OK);
  // Only the database holds the file and its signature now.
  file = nullptr;
  // The file comes back from its stored values. Verify succeeds only if these give the same signed
  // form as the original object, and if the signature is found again as its child.
  ASSERT_EQ(mService->GetResource(id, getter_AddRefs(file)), NS_OK);
  ASSERT_TRUE(file);
  nsresult verdict = NS_ERROR_UNEXPECTED;
  ASSERT_EQ(mSigner->Verify(file, &verdict), NS_OK);
  EXPECT_EQ(unsigned(verdict), unsigned(NS_OK));
}

TEST_F(ResourceSignerVerifierTest, ArgumentsAndAMissingFactory) {
  nsCOMPtr<ovIResource> file = StoredFile("args");
  ASSERT_TRUE(file);
  nsCOMPtr<ovIPrivateKey> key = KeyOf("alice");
  ASSERT_TRUE(key);
  nsresult verdict = NS_OK;
  // The argument check comes before any work: the count below shows that the refused call stored
  // no signature.
  EXPECT_EQ(mSigner->Sign(file, key, nsCString("alice"), nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(mSigner->Verify(file, nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(Cli("SELECT count(*) FROM _Resource WHERE ResourceType='Signature';"), "0\n");

  // The signer was made while the services were still there, yet both calls fail from here on. It
  // does not go on working with services it saw earlier.
  ovResourceServices::Clear();
  nsCOMPtr<ovIResource> signature;
  EXPECT_EQ(mSigner->Sign(file, key, nsCString("alice"), getter_AddRefs(signature)), NS_ERROR_UNEXPECTED);
  EXPECT_FALSE(signature);
  // With the services gone the call itself fails, unlike a bad signature, where the call succeeds
  // and the verdict carries the error.
  EXPECT_EQ(mSigner->Verify(file, &verdict), NS_ERROR_UNEXPECTED);
}

}  // namespace
