// Registrar requests as a peer sends them: the first byte picks the sender
// (none, the certificate of an account signed up at start, a certificate
// the registrar never issued) and the namespace the text is read in (bits
// 2-3: registration, restore, invitation, contact queries); the rest is the
// packet's XML text. A sender without certificate gets nothing but the
// three requests a new or restoring user may send; a stranger speaks for
// no account; nothing crashes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "NetworkPlatform.h"
#include "RegistrarDoubles.h"
#include "nsComponentManagerUtils.h"
#include "nsHostDirectoryProvider.h"
#include "nsILocalFile.h"
#include "nsISimpleEnumerator.h"
#include "nsIStorageStream.h"
#include "nsServiceManagerUtils.h"
#include "nsXPCOM.h"
#include "nsNSSComponent.h"
#include "operator/ovRegistrarService.h"
#include "ovDeploymentSettings.h"
#include "ovICertificateRequest.h"
#include "ovIPeerIdentification.h"
#include "ovIPrivateKey.h"
#include "ovIPropertyGetter.h"
#include "ovIPropertySetter.h"
#include "ovIPublicKey.h"
#include "ovIXmlChildList.h"
#include "ovIXmlPacket.h"
#include "ovNetworkErrors.h"

namespace {

namespace fs = std::filesystem;

// Returns the path as the plain nsIFile that the directory provider and the registrar's settings
// take. The file need not exist yet: accounts.sqlite is named here before anything has made it.
nsCOMPtr<nsIFile> FileFor(const std::string& aPath) {
  nsCOMPtr<nsILocalFile> file;
  NS_NewNativeLocalFile(nsCString(aPath.c_str()), PR_TRUE, getter_AddRefs(file));
  nsCOMPtr<nsIFile> plain = file.get();
  return plain;
}

// Goes through the shell, since the commands below rely on its pipes, quoting and redirection. Any
// exit status but 0 traps, so a failed setup step can't pass for a world that merely lacks a
// certificate.
void Run(const std::string& aCommand) {
  if (system(aCommand.c_str()) != 0) __builtin_trap();
}

// Built once, on the first input, and kept for the life of the process. The order of the
// constructor matters: certutil fills the profile's database before XPCOM starts on that profile,
// PSM is up before keys or certificates are touched, and the service is configured before SignUp
// sends it a request.
struct World {
  World() {
    // mkdtemp writes the chosen name over the X's in place, so the string must be modifiable; it
    // then holds the real path.
    std::string pattern = (fs::temp_directory_path() / "ov-registrar-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) __builtin_trap();
    root = pattern;
    // atexit takes a plain function, so the lambda can't capture root and reads a static copy
    // instead. The static is constructed before the handler is registered, hence destroyed after
    // the handler has run.
    static std::string sRemove;
    sRemove = root;
    atexit([] {
      std::error_code ignored;
      fs::remove_all(sRemove, ignored);
    });
    const std::string profile = root + "/profile";
    fs::create_directories(profile);
    fs::create_directories(root + "/app");
    const std::string db = "sql:" + profile;
    // With an empty password no later certutil call stops to ask for one.
    Run("certutil -N --empty-password -d " + db + " >/dev/null");
    // The seed for the -z option of both key generations; without it certutil would wait for
    // keyboard input.
    Run("head -c 64 /dev/urandom > " + root + "/noise");
    // The piped lines answer the prompts of -2 in turn: yes, a CA; -1, no limit on the path
    // length; yes, a critical extension. -x makes the certificate self-signed.
    Run("printf 'y\\n-1\\ny\\n' | certutil -S -x -n authority -s 'CN=Ovelandi Users,O=Ovelandi' -m 1 -t CT,CT,CT -2 -k rsa "
        "-g 1024 -Z SHA256 -v 120 -d " + db + " -z " + root + "/noise >/dev/null 2>&1");
    // Signed by the same authority the registrar is given below, but made behind its back. Its
    // chain is therefore as good as an account's, and only the registrar's own records can tell
    // the two apart.
    Run("certutil -S -n stranger -s 'CN=dora@" OV_USERS_DOMAIN ",O=My Ovelandi Identity' -m 2 -c authority -t ,, -k rsa "
        "-g 1024 -Z SHA256 -v 120 -d " + db + " -z " + root + "/noise >/dev/null 2>&1");
    std::vector<nsCOMPtr<nsIFile>> extensions;
    provider = new nsHostDirectoryProvider(FileFor(profile), FileFor(root + "/app"), std::move(extensions));
    if (NS_FAILED(NS_InitXPCOM2(nullptr, nullptr, provider))) __builtin_trap();
    ovtest::RegisterNetworkComponents();
    // Asking for the service starts PSM, and NSS with it, which key generation and the nickname
    // lookup need. The member keeps it referenced.
    psm = do_GetService(NS_PSM_CONTRACTID);
    if (!psm) __builtin_trap();

    service = new ovRegistrarService();
    ovRegistrarSettings settings;
    settings.mAccounts = FileFor(root + "/accounts.sqlite");
    // Must be the nickname given to certutil with -n above.
    settings.mAuthorityNickname.AssignLiteral("authority");
    if (NS_FAILED(service->Configure(settings))) __builtin_trap();
    SignUp();
    stranger = Peer("stranger", nullptr);
  }

  // Signs "erin" up; her certificate becomes the account's sender.
  void SignUp() {
    // Plays the whole sign-up from the user's side: a fresh key, a certificate request signed with
    // it, the registration packet, and finally the certificate taken from the answer. The key is
    // dropped on return, as the senders here are known by certificate alone.
    nsCOMPtr<ovIPrivateKey> key = do_CreateInstance(OV_PRIVATEKEY_CONTRACTID);
    nsCOMPtr<ovIPublicKey> publicKey;
    if (!key || NS_FAILED(key->Generate(1024, getter_AddRefs(publicKey)))) __builtin_trap();
    nsCOMPtr<ovICertificateRequest> request = do_CreateInstance(OV_CERTIFICATEREQUEST_CONTRACTID);
    if (NS_FAILED(request->Create(nsCString("CN=erin@" OV_USERS_DOMAIN ", O=My Ovelandi Identity"), publicKey, key)))
      __builtin_trap();
    nsCOMPtr<nsIStorageStream> storage;
    if (NS_FAILED(request->ToStorage(getter_AddRefs(storage)))) __builtin_trap();
    nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
    packet->Init(nsCString(OV_REGISTRATION_NAMESPACE), nsCString("RegistrationRequest"));
    nsCOMPtr<ovIPropertySetter> setter = do_CreateInstance(OV_PROPERTYSETTER_CONTRACTID);
    setter->Init(packet);
    setter->SetPropertyAsBinary(nsCString("Request"), storage);
    setter->SetPropertyAsString(nsCString("UserName"), nsCString("erin@" OV_USERS_DOMAIN));
    setter->SetPropertyAsString(nsCString("SignBy"), nsCString(OV_USERS_DOMAIN));
    setter->SetPropertyAsString(nsCString("Email"), nsCString("erin@mail.example"));
    setter->SetPropertyAsUint32(nsCString("Version"), 2);
    nsRefPtr<registrartest::RecordingSession> session = new registrartest::RecordingSession();
    // A null sender, since a new user has no certificate yet. Exactly one answer must come, or
    // there is no account to test with.
    if (service->OnPacketReceived(session, packet, nullptr) != NS_OK || session->Sent().size() != 1) __builtin_trap();
    nsCOMPtr<ovIXmlDocument> credentials = session->Sent()[0].get();
    nsCOMPtr<nsISimpleEnumerator> children;
    credentials->EnumerateChildren(getter_AddRefs(children));
    nsCOMPtr<nsISupports> first;
    PRBool more = PR_FALSE;
    if (!children || NS_FAILED(children->HasMoreElements(&more)) || !more) __builtin_trap();
    children->GetNext(getter_AddRefs(first));
    // The certificate is a property of the answer's first child, not of the answer itself, so the
    // getter is bound to that child.
    nsCOMPtr<ovIXmlDocument> peer = do_QueryInterface(first);
    nsCOMPtr<ovIPropertyGetter> getter = do_CreateInstance(OV_PROPERTYGETTER_CONTRACTID);
    getter->Init(peer);
    nsCOMPtr<nsIStorageStream> der;
    if (NS_FAILED(getter->GetPropertyAsBinary(nsCString("Certificate"), getter_AddRefs(der)))) __builtin_trap();
    nsCOMPtr<ovICertificate> certificate = do_CreateInstance(OV_CERTIFICATE_CONTRACTID);
    if (NS_FAILED(certificate->InitFromStorage(der))) __builtin_trap();
    account = Peer("", certificate);
  }

  // A given certificate wins and the nickname is then ignored; with null the certificate is looked
  // up in the database by nickname. The peer id is always the certificate's common name, so the
  // two can't disagree.
  nsCOMPtr<ovIPeerIdentification> Peer(const char* aNickname, ovICertificate* aCertificate) {
    nsCOMPtr<ovICertificate> certificate = aCertificate;
    if (!certificate) {
      certificate = do_CreateInstance(OV_CERTIFICATE_CONTRACTID);
      if (NS_FAILED(certificate->InitFromNickname(nsCString(aNickname)))) __builtin_trap();
    }
    nsCOMPtr<ovIPeerIdentification> peer = do_CreateInstance(OV_PEERIDENTIFICATION_CONTRACTID);
    nsCString name;
    certificate->GetCommonName(name);
    peer->SetPeerId(name);
    peer->SetCertificate(certificate);
    return peer;
  }

  std::string root;
  nsCOMPtr<nsIDirectoryServiceProvider> provider;
  nsCOMPtr<nsISupports> psm;
  nsRefPtr<ovRegistrarService> service;
  nsCOMPtr<ovIPeerIdentification> account, stranger;
};

}  // namespace

// For a first byte of 6 (binary 0110), the low bits give sender 2, the stranger, and bits 2-3 give
// index 1, the restore namespace. Sender 3 is the same as 0, no identification. The service
// outlives the input, so accounts and other state carry over to later ones.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  static World* sWorld = new World();
  if (aSize < 1) return 0;
  // The order is part of the input format: changing it gives saved inputs another meaning.
  static const char* const kNamespaces[] = {OV_REGISTRATION_NAMESPACE, OV_ACCOUNT_RESTORE_NAMESPACE,
                                            OV_INVITE_NAMESPACE, OV_ADD_CONTACT_NAMESPACE};
  const int sender = aData[0] & 3;
  const char* ns = kNamespaces[(aData[0] >> 2) & 3];
  std::string text(reinterpret_cast<const char*>(aData + 1), aSize - 1);
  // The text's root element in the picked namespace, as the stream reads it.
  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
  if (!packet || NS_FAILED(packet->Init(nsCString(ns), nsCString("Request")))) __builtin_trap();
  if (NS_FAILED(packet->ParseString(nsCString(text.data(), text.size())))) return 0;
  nsCString name, parsedNs;
  // Read back after the parse, because the checks below must judge the packet by what it finally
  // holds, not by the namespace picked above.
  packet->GetName(name);
  packet->GetNamespace(parsedNs);
  ovIPeerIdentification* peer = sender == 1 ? sWorld->account.get() : sender == 2 ? sWorld->stranger.get() : nullptr;
  // A new session for each input, so Sent() holds answers to this request alone.
  nsRefPtr<registrartest::RecordingSession> session = new registrartest::RecordingSession();
  nsresult rv = sWorld->service->OnPacketReceived(session, packet, peer);
  // Name and namespace must match together: a ControlCode in the invitation namespace is not open.
  const bool open = (parsedNs.EqualsLiteral(OV_REGISTRATION_NAMESPACE) && name.EqualsLiteral("RegistrationRequest")) ||
                    (parsedNs.EqualsLiteral(OV_ACCOUNT_RESTORE_NAMESPACE) &&
                     (name.EqualsLiteral("AccountRestoreRequest") || name.EqualsLiteral("ControlCode")));
  // The exact error is required; a refusal for some other reason would mean the request got past
  // the check for a sender.
  if (!peer && !open && rv != OV_ERROR_SECURITY_NOTAUTHORIZED) __builtin_trap();
  // A stranger's certificate speaks for no account: nothing but a sign-up,
  // a restore or a credentials request (which checks the signature) answers it.
  const bool credentials = parsedNs.EqualsLiteral(OV_REGISTRATION_NAMESPACE) && name.EqualsLiteral("CredentialsRequest");
  // The result and the answers are checked separately, so a request that fails but has already
  // sent something is caught too. The account's own sender has no such check; its requests may
  // succeed or fail.
  if (sender == 2 && !open && !credentials && NS_SUCCEEDED(rv)) __builtin_trap();
  if (sender == 2 && !open && !credentials && !session->Sent().empty()) __builtin_trap();
  return 0;
}
