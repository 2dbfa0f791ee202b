// What peers hand the NSS crypto callback: byte 0 picks the road. Even:
// the rest as a certificate package (certFromData), and what decodes is
// asked for its identity, trust and order like a peer's certificate. Odd:
// the rest as a plain body sealed under the default session key and fed
// to a running engine instance that uses this callback (the chunk walk,
// the answer to a hello with the own certificate, signing and cookies).
// The profile holds one self-signed user certificate made at start-up.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "ContextDouble.h"
#include "module/ovModuleRows.h"
#include "nsComponentManagerUtils.h"
#include "nsDirectoryServiceDefs.h"
#include "nsIComponentRegistrar.h"
#include "nsIDirectoryService.h"
#include "nsIGenericFactory.h"
#include "nsILocalFile.h"
#include "nsNSSComponent.h"
#include "nsServiceManagerUtils.h"
#include "nsXPCOM.h"
#include "ovITrustDomainManager.h"
#include "ovIUserCredentials.h"
#include "p2p/mfp/crypto/ovMFPCryptoCallback.h"
#include "p2p/mfp/engine/ovMFPInstance.h"
#include "p2p/mfp/engine/ovMFPPacket.h"
#include "security/src/ovCryptoConstructors.h"
#include "security/src/ovSecurityConstructors.h"

namespace {

// Many calls in this target run inside Check's argument, so it is a plain function rather than
// assert: it still evaluates and tests them when NDEBUG is defined, and abort makes the fuzzer
// keep the input.
void Check(bool aCondition) {
  if (!aCondition) abort();
}

// Set once in LLVMFuzzerInitialize and reused for each input, so engine state left by one datagram
// is still there for the next. The instance gets the callback as a raw pointer; this reference
// keeps it alive.
nsRefPtr<ovMFPCryptoCallback> gCallback;
MFP_instance_h gInstance = nullptr;
MFP_session_key_h gDefault = nullptr;
struct sockaddr_in gSink = {};

// Needs XPCOM to be up, since it asks for the registrar, and must run before the do_CreateInstance
// calls that look up these contract IDs.
void Register() {
  struct Row {
    PRUint32 row;
    NSConstructorProcPtr constructor;
  };
  // Each number indexes kOvModuleRows directly, so reordering that table would pair a constructor
  // with another component's class and contract ID.
  static const Row kRows[] = {{47, ovUserCredentialsConstructor}, {51, ovCertificateConstructor},
                              {54, ovPublicKeyConstructor},       {55, ovPrivateKeyConstructor},
                              {59, ovSecuredRandomGeneratorConstructor}, {60, ovHashUtilConstructor},
                              {62, ovTrustDomainManagerConstructor}};
  // Each factory is handed the address of its info. A deque's emplace_back leaves earlier elements
  // where they are, and static storage keeps them after this function returns; a vector could move
  // them while growing.
  static std::deque<nsModuleComponentInfo> sInfos;
  nsCOMPtr<nsIComponentRegistrar> registrar;
  Check(NS_SUCCEEDED(NS_GetComponentRegistrar(getter_AddRefs(registrar))));
  for (const Row& row : kRows) {
    const ovModuleRowSpec& entry = kOvModuleRows[row.row];
    nsModuleComponentInfo& info = sInfos.emplace_back();
    Check(info.mCID.Parse(entry.mCID));
    info.mDescription = entry.mDescription;
    info.mContractID = entry.mContractID;
    info.mConstructor = row.constructor;
    nsCOMPtr<nsIGenericFactory> factory;
    Check(NS_SUCCEEDED(NS_NewGenericFactory(getter_AddRefs(factory), &info)));
    Check(NS_SUCCEEDED(registrar->RegisterFactory(info.mCID, info.mDescription, info.mContractID, factory)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char directory[] = "/tmp/ov-fuzz-mfp-XXXXXX";
  Check(mkdtemp(directory) != nullptr);
  std::string dir = directory;
  // The noise file replaces the keyboard input certutil would otherwise ask for when making the
  // key. The && chain stops at the first failing command, so an exit status of 0 means that both
  // the database and the certificate exist.
  std::string commands = "head -c 2048 /dev/urandom > " + dir + "/noise && certutil -N -d sql:" + dir +
                         " --empty-password && certutil -S -x -n fuzzuser -s CN=fuzz@users.example -t CT,C,C -k rsa "
                         "-g 1024 -z " + dir + "/noise -d sql:" + dir + " > /dev/null 2>&1";
  Check(system(commands.c_str()) == 0);
  Check(NS_SUCCEEDED(NS_InitXPCOM2(nullptr, nullptr, nullptr)));
  nsCOMPtr<nsILocalFile> profile;
  Check(NS_SUCCEEDED(NS_NewNativeLocalFile(nsCString(dir.c_str()), PR_TRUE, getter_AddRefs(profile))));
  nsCOMPtr<nsIProperties> directories = do_GetService(NS_DIRECTORY_SERVICE_CONTRACTID);
  // Has to come before the PSM service is created, because NSS opens its certificate database from
  // the profile directory at that point.
  Check(directories && NS_SUCCEEDED(directories->Set(NS_APP_USER_PROFILE_50_DIR, profile)));
  nsresult rv;
  nsCOMPtr<nsISupports> psm = do_GetService(NS_PSM_CONTRACTID, &rv);
  Check(NS_SUCCEEDED(rv));
  // Gives up the reference without releasing it, so the service stays alive for the rest of the
  // process.
  psm.forget().take();
  Register();
  nsCOMPtr<ovIUserCredentials> credentials = do_CreateInstance(OV_USERCREDENTIALS_CONTRACTID);
  // The first argument is the nickname certutil stored the certificate under, and the second is
  // the domain part of its common name; change them together with the command above.
  Check(credentials && NS_SUCCEEDED(credentials->Init(nsCString("fuzzuser"), nsCString("users.example"))));
  nsCOMPtr<ovITrustDomainManager> trust = do_CreateInstance(OV_TRUSTDOMAINMANAGER_CONTRACTID);
  Check(trust && NS_SUCCEEDED(trust->AddTrustedCertificate(nsCString("fuzzuser"))));
  nsRefPtr<sessiontest::ContextDouble> context = new sessiontest::ContextDouble(nullptr);
  // Credentials and trust manager are both placed in the context before the callback's Init
  // receives it.
  context->mCredentials = credentials;
  context->RegisterInterface(NS_GET_IID(ovITrustDomainManager), trust);
  gCallback = new ovMFPCryptoCallback();
  Check(NS_SUCCEEDED(gCallback->Init(context)));
  gInstance = MFP_instance_create(0, ovMFPCryptoCallback::GetDispatch(), gCallback.get());
  Check(gInstance != nullptr);
  MFP_defaultSessionKey_params key = {};
  Check(ovMFPCryptoCallback::Dispatch(MFP_selector_defaultSessionKey, &key, gCallback.get()) == MFP_callback_noErr);
  gDefault = key.outSessionKey;
  // Answers land on a socket of the fuzzer's own and are dropped once its
  // buffer is full.
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  gSink.sin_family = AF_INET;
  gSink.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof gSink;
  // sin_port is still 0 at bind, so the kernel picks a free port, and getsockname writes it back
  // into gSink, which later serves as the sender address. The descriptor stays open so that the
  // port remains taken.
  Check(fd >= 0 && bind(fd, reinterpret_cast<struct sockaddr*>(&gSink), sizeof gSink) == 0 &&
        getsockname(fd, reinterpret_cast<struct sockaddr*>(&gSink), &length) == 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* aData, size_t aSize) {
  if (aSize < 1 || aSize > 8192) return 0;
  const unsigned char* rest = aData + 1;
  size_t length = aSize - 1;
  void* context = gCallback.get();
  if (!(aData[0] & 1)) {
    MFP_certFromData_params decode = {rest, length, nullptr};
    int cs = ovMFPCryptoCallback::Dispatch(MFP_selector_certFromData, &decode, context);
    // Checks both directions: success must deliver a certificate, and failure must leave the null
    // set above. The early return below therefore has nothing to dispose of.
    Check((cs == MFP_callback_noErr) == (decode.outCert != nullptr));
    if (cs != MFP_callback_noErr) return 0;
    MFP_certIdentityBlock_params identity = {decode.outCert, nullptr, 0};
    // Asked with a null buffer and length 0; on success the block comes back in ioData and is
    // freed here.
    if (ovMFPCryptoCallback::Dispatch(MFP_selector_certIdentityBlock, &identity, context) == MFP_callback_noErr) {
      free(identity.ioData);
    }
    // The return code is ignored, so the initial -1 may survive and is accepted as no answer; any
    // value other than 0, 1 or -1 aborts.
    MFP_certTrust_params trust = {decode.outCert, -1};
    ovMFPCryptoCallback::Dispatch(MFP_selector_certTrust, &trust, context);
    Check(trust.outTrusted == 0 || trust.outTrusted == 1 || trust.outTrusted == -1);
    // 5 lies outside the valid range of -1 to 1, so a call that reports success without writing
    // outOrder fails the check below.
    MFP_compareCertToMyCert_params order = {decode.outCert, 5};
    if (ovMFPCryptoCallback::Dispatch(MFP_selector_compareCertToMyCert, &order, context) == MFP_callback_noErr) {
      Check(order.outOrder >= -1 && order.outOrder <= 1);
    }
    // Comes last because each query above uses the same certificate handle.
    MFP_disposeCert_params dispose = {decode.outCert};
    Check(ovMFPCryptoCallback::Dispatch(MFP_selector_disposeCert, &dispose, context) == MFP_callback_noErr);
    return 0;
  }
  if (length < ovMFPPacket::kHeaderSize || length > ovMFPPacket::kHeaderSize + ovMFPPacket::kAnonymousCapacity) {
    return 0;
  }
  // Sized to the full cipher capacity, not to the input, because Seal is told length and capacity
  // separately and may use the room behind the body.
  std::vector<uint8_t> body(ovMFPPacket::kMaxCipher);
  memcpy(body.data(), rest, length);
  std::vector<uint8_t> datagram(ovMFPPacket::kTagSize + ovMFPPacket::kMaxCipher, 0);
  int sealed = ovMFPPacket::Seal(ovMFPCryptoCallback::GetDispatch(), context, gDefault, 0, body.data(), length,
                                 body.size(), datagram.data(), datagram.size());
  if (sealed < 0) return 0;
  // Cuts the buffer to what Seal wrote; otherwise the unused zero bytes would be received as part
  // of the datagram.
  datagram.resize(size_t(sealed));
  ovMFPInstance_receive(gInstance, datagram.data(), datagram.size(), gSink);
  return 0;
}
