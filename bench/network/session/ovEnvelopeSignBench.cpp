// Envelopes signed and verified per second: the multicast road (the packet
// signer's SignPacket into an envelope as the user, then VerifyPacket
// against the user's certificate in the profile's NSS database, trusted by
// the network context's trust domains, with its completion posted to this
// thread) beside NSS signing and verifying the payload's same serialised
// bytes with the same RSA-2048 key.
#include <benchmark/benchmark.h>

#include <cert.h>
#include <cryptohi.h>
#include <keyhi.h>
#include <secerr.h>

#include <filesystem>
#include <string>

#include "CryptoTestSupport.h"
#include "RuntimeTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueue.h"
#include "nsIEventQueueService.h"
#include "nsIVariant.h"
#include "nsNSSComponent.h"
#include "nsServiceManagerUtils.h"
#include "nsVariant.h"
#include "ovDeploymentSettings.h"
#include "ovICertificate.h"
#include "ovIMulticastSender.h"
#include "ovINetworkContext.h"
#include "ovIOperationListener.h"
#include "ovIPrivateKey.h"
#include "ovIUserCredentials.h"
#include "ovIXmlChildList.h"
#include "ovIXmlPacket.h"
#include "ovIXmlPacketSigner.h"
#include "ovModuleTestSupport.h"

namespace {

// Times the packet signer's full sign-then-verify round trip and, separately, the bare NSS calls
// on one serialised payload. Both benchmarks draw on a single lazily built environment that holds
// alice's certificate and key, the services and this thread's event queue. A verification result
// comes back as an event, so the envelope benchmark pumps that queue until its listener has been
// called. The NSS benchmark needs no queue and takes its native key handles from the same
// certificate.
const std::string kAlice = "alice@" OV_USERS_DOMAIN;

// Keeps the one result of an asynchronous verification. The pumping loop polls mDone, and mStatus
// means something only once that is true.
class Outcome final : public ovIOperationListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnAsyncResult(nsISupports*, nsISupports* aCertificate, const char*, nsresult aStatus) override {
    mDone = true;
    // A success status without a certificate is turned into a failure, so a passing mStatus also
    // proves that a signer's certificate was delivered.
    mStatus = aCertificate ? aStatus : NS_ERROR_FAILURE;
    return NS_OK;
  }
  bool mDone = false;
  nsresult mStatus = NS_ERROR_UNEXPECTED;

 private:
  ~Outcome() = default;
};
NS_IMPL_ISUPPORTS(Outcome, ovIOperationListener)

struct World {
  // The steps depend on each other: the runtime supplies the profile directory, the database and
  // certificates are made there, and only then are the services started and the certificate looked
  // up by nickname.
  World() {
    static ovtest::ModuleRuntime* runtime = new ovtest::ModuleRuntime(ovtest::ModuleRuntimeOptions{true, true});
    const std::string profile = runtime->Profile();
    std::string tools = profile + "/bench-tools";
    std::filesystem::create_directories(tools);
    ovtest::CertTool tool{tools, "sql:" + profile};
    // Creates the database with an empty password, so later key use needs no prompt. It comes
    // before the authority and alice's certificate, which the tool makes against the same path.
    ovtest::RunCommand("certutil -N --empty-password -d sql:" + profile);
    tool.MakeAuthority(OV_USERS_DOMAIN, "CN=Ovelandi Users,O=Ovelandi", 2048);
    tool.MakeIssued(kAlice, "CN=" + kAlice, OV_USERS_DOMAIN, "", 2048);
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    // The thread's queue has to exist before it can be fetched on the next line.
    queues->CreateThreadEventQueue();
    queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(queue));
    psm = do_GetService(NS_PSM_CONTRACTID);
    context = do_GetService(OV_NETWORKCONTEXT_CONTRACTID);
    if (!psm || !context || NS_FAILED(context->Init(nullptr, 35997))) std::abort();
    certificate = do_CreateInstance(OV_CERTIFICATE_CONTRACTID);
    if (NS_FAILED(certificate->InitFromNickname(nsCString(kAlice.c_str())))) std::abort();
    certificate->GetPrivateKey(getter_AddRefs(key));
    key->SetNickname(nsCString(kAlice.c_str()));
    nsCOMPtr<ovIUserCredentials> credentials = do_GetService(OV_USERCREDENTIALS_CONTRACTID);
    // SignPacket is given no identity, so alice is set as the user here, before any benchmark
    // signs.
    if (NS_FAILED(credentials->Init(nsCString(kAlice.c_str()), nsCString(OV_USERS_DOMAIN)))) std::abort();
  }
  nsCOMPtr<nsIEventQueue> queue;
  nsCOMPtr<nsISupports> psm;
  nsCOMPtr<ovINetworkContext> context;
  nsCOMPtr<ovICertificate> certificate;
  nsCOMPtr<ovIPrivateKey> key;
};

// Built on the first call and never deleted, so its references are not released during static
// destruction at exit.
World& TheWorld() {
  static World* sWorld = new World();
  return *sWorld;
}

nsCOMPtr<ovIXmlPacket> Payload() {
  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
  packet->Init(nsCString("urn:Ovelandi:Presence"), nsCString("Status"));
  nsCOMPtr<nsIWritableVariant> value = new nsVariant();
  value->SetAsAUTF8String(nsCString("online, back in ten minutes"));
  packet->SetProperty(nsCString("Text"), value);
  return packet;
}

// Envelope, signer and verifier are created anew in each iteration, so their construction is part
// of the measured time; only the payload is reused.
void BM_EnvelopeSignAndVerify(benchmark::State& aState) {
  World& world = TheWorld();
  nsCOMPtr<ovIXmlPacket> payload = Payload();
  for (auto _ : aState) {
    nsCOMPtr<ovIXmlPacket> envelope = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
    envelope->Init(nsCString(OV_MULTICAST_NAMESPACE), nsCString(OV_MULTICAST_DATAGRAM));
    nsCOMPtr<ovIXmlChildList> children;
    envelope->GetChildren(getter_AddRefs(children));
    children->Add(payload);
    nsCOMPtr<ovIXmlPacketSigner> signer = do_CreateInstance(OV_XMLPACKETSIGNER_CONTRACTID);
    if (NS_FAILED(signer->SignPacket(payload, envelope))) {
      aState.SkipWithError("SignPacket failed");
      return;
    }
    nsCOMPtr<ovIXmlPacketSigner> verifier = do_CreateInstance(OV_XMLPACKETSIGNER_CONTRACTID);
    nsCOMPtr<Outcome> outcome = new Outcome();
    // The order of the tests matters: the queue is pumped only if the verification was accepted,
    // and mStatus is read only after the completion arrived within ten seconds.
    if (NS_FAILED(verifier->VerifyPacket(payload, envelope, outcome)) ||
        !ovtest::PumpQueueUntil(world.queue, [&] { return outcome->mDone; }, std::chrono::seconds(10)) ||
        NS_FAILED(outcome->mStatus)) {
      aState.SkipWithError("VerifyPacket failed");
      return;
    }
  }
  // One item is a signature plus its verification, so 500 iterations count as 500 items, not 1000.
  aState.SetItemsProcessed(aState.iterations());
}
BENCHMARK(BM_EnvelopeSignAndVerify)->UseRealTime()->MinTime(2.0);

void BM_NssRsaSignAndVerify(benchmark::State& aState) {
  World& world = TheWorld();
  // Serialised once before the loop, so the timing covers only the NSS calls. The buffer must stay
  // unchanged while bytes points into it.
  nsCString text;
  Payload()->ToString(text);
  SECKEYPrivateKey* privateKey = nullptr;
  world.key->GetNative(&privateKey);
  CERTCertificate* native = nullptr;  // lent by the certificate
  world.certificate->GetNative(&native);
  // The extracted public key belongs to this function and is destroyed after the loop, unlike the
  // borrowed certificate.
  SECKEYPublicKey* publicKey = native ? CERT_ExtractPublicKey(native) : nullptr;
  if (!privateKey || !publicKey || SECKEY_PublicKeyStrengthInBits(publicKey) != 2048) {
    aState.SkipWithError("no RSA-2048 key");
    return;
  }
  // For an RSA key and SHA-1 this yields the PKCS #1 SHA-1 with RSA signature algorithm, used for
  // both signing and verifying.
  SECOidTag algorithm = SEC_GetSignatureAlgorithmOidTag(privateKey->keyType, SEC_OID_SHA1);
  auto* bytes = reinterpret_cast<const unsigned char*>(text.get());
  for (auto _ : aState) {
    SECItem signature = {siBuffer, nullptr, 0};
    if (SEC_SignData(&signature, bytes, static_cast<int>(text.Length()), privateKey, algorithm) != SECSuccess ||
        VFY_VerifyData(bytes, static_cast<int>(text.Length()), publicKey, &signature, algorithm, nullptr) !=
            SECSuccess) {
      aState.SkipWithError("NSS failed");
      return;
    }
    // SEC_SignData allocated the signature's data. PR_FALSE frees that data but not the SECItem
    // itself, which lives on the stack.
    SECITEM_FreeItem(&signature, PR_FALSE);
  }
  SECKEY_DestroyPublicKey(publicKey);
  aState.SetItemsProcessed(aState.iterations());
}
BENCHMARK(BM_NssRsaSignAndVerify)->UseRealTime()->MinTime(2.0);

}  // namespace
