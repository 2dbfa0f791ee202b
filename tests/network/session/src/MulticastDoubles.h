// Doubles for what multicast asks of other subsystems: the user's
// credentials, the packet signer (an honest digest of the payload's text
// instead of an RSA signature, so a changed payload or signature fails),
// the certificates it finds, the host information service and a hub's
// offline store. They are registered under the real contracts.
#ifndef OV_TESTS_NETWORK_SESSION_SRC_MULTICASTDOUBLES_H_
#define OV_TESTS_NETWORK_SESSION_SRC_MULTICASTDOUBLES_H_

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovICertificate.h"
#include "ovIHostInfoService.h"
#include "ovIHostInfoStructure.h"
#include "ovIMulticastSender.h"
#include "ovIUserCredentials.h"
#include "ovIXmlPacket.h"
#include "ovIXmlPacketSigner.h"

namespace sessiontest {

// Registers aObject as what aContractID creates (and serves).
nsresult RegisterSingleton(const char* aContractID, nsISupports* aObject);

// Answers the user id and the alternative name from two public strings that a test fills in. The
// other methods return NS_ERROR_NOT_IMPLEMENTED, so a caller that starts to need one of them gets
// a failure rather than an invented value.
class CredentialsDouble final : public ovIUserCredentials {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD GetUserId(nsACString& aUserId) override;
  NS_IMETHOD GetAltName(nsACString& aAltName) override;
  NS_IMETHOD Init(const nsACString& aNickname, const nsACString& aDomain) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetUserName(nsACString& aName) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SetUserName(const nsACString& aName) override { return NS_ERROR_NOT_IMPLEMENTED; }
  // Fails without writing to aPassword, like the other stubs with out parameters; a caller must
  // check the result before it reads the value.
  NS_IMETHOD GetPassword(char** aPassword) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SetPassword(const char* aPassword) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetNickname(nsACString& aNickname) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetDomain(nsACString& aDomain) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD HashPassword() override { return NS_ERROR_NOT_IMPLEMENTED; }
  // Both strings start empty and are read anew on each call, so a change shows in the next answer.
  // They have no lock: set them before other threads use the object.
  std::string mUserId;
  std::string mAltName;

 private:
  // The private destructor leaves deletion to Release, so an instance must be created with new and
  // held by reference count; one on the stack does not compile. The other doubles here follow the
  // same rule.
  ~CredentialsDouble() = default;
};

// A certificate reduced to its common name. SignerDouble::VerifyPacket makes one from the "From"
// text of a signer it knows, so the name a listener reads here is the name the bag carried.
class CertificateDouble final : public ovICertificate {
 public:
  NS_DECL_ISUPPORTS
  explicit CertificateDouble(const std::string& aCommonName) : mCommonName(aCommonName) {}
  NS_IMETHOD GetCommonName(nsACString& aName) override;
  NS_IMETHOD SetNative(CERTCertificate* aCertificate) override { return NS_ERROR_NOT_IMPLEMENTED; }
  // There is no native certificate behind the double, so code that needs one cannot be tested with
  // it.
  NS_IMETHOD GetNative(CERTCertificate** aCertificate) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD Issue(ovICertificateRequest* aRequest, const nsACString& aFirstAltNames, const nsACString& aSecondAltNames, PRInt32 aPathLength, PRInt32 aMonths, PRUint32 aSerial, ovICertificate** aResult) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD InitFromPackage(nsIInputStream* aStream) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD WriteSubjectCerts(nsIOutputStream* aStream) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD InitFromStorage(nsIStorageStream* aStorage) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD ToStorage(nsIStorageStream** aStorage) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD InitFromNickname(const nsACString& aNickname) override { return NS_ERROR_NOT_IMPLEMENTED; }
  // Comparison is refused too; to tell two of these apart, compare what GetCommonName returns.
  NS_IMETHOD Equals(ovICertificate* aOther, PRBool* aEqual) override { return NS_ERROR_NOT_IMPLEMENTED; }
  // Returns an error and leaves aValid untouched, so this double says nothing about validity. The
  // outcome of a verification is the status that VerifyPacket passes to the listener.
  NS_IMETHOD Verify(PRUint16 aUsage, PRBool* aValid) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetNickname(nsACString& aNickname) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetSecondAltName(nsACString& aName) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetFirstAltName(nsACString& aName) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetPublicKey(ovIPublicKey** aKey) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetIssuer(ovICertificate** aIssuer) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SetPrivateKey(ovIPrivateKey* aKey) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetPrivateKey(ovIPrivateKey** aKey) override { return NS_ERROR_NOT_IMPLEMENTED; }

 private:
  ~CertificateDouble() = default;
  // Fixed by the constructor and never changed afterwards, which is why GetCommonName reads it
  // without a lock.
  std::string mCommonName;
};

// Signs as mSigner; verifies by the digest and hands the outcome to mPost
// (tests post it to the calling thread, as the real signer does; without
// mPost it completes inside the call). Signers in mUnknown have no
// certificate.
class SignerDouble final : public ovIXmlPacketSigner {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIXMLPACKETSIGNER
  using Poster = std::function<nsresult(std::function<void()>)>;
  // The default leaves mPost empty, and VerifyPacket tests for that to choose between completing
  // inside the call and posting. When a poster is given, its result becomes the result of
  // VerifyPacket, so a failed post reaches the caller.
  explicit SignerDouble(Poster aPost = nullptr) : mPost(std::move(aPost)) {}
  // Static and independent of mSigner, so a test can work out the expected "SignatureValue" for a
  // packet without signing it.
  static std::string Digest(ovIXmlDocument* aPacket);
  // Guards mSigner, mUnknown and mVerified. It is public because they are: a test that touches
  // them while another thread may sign or verify must take it. It is not recursive, so do not call
  // SignPacket or VerifyPacket while holding it.
  std::mutex mLock;
  // Copied into "From" at each signing, so a change affects later packets and leaves those already
  // signed alone.
  std::string mSigner = "alice";
  // Matched exactly against the "From" text. With "alice" in the set, a packet signed under the
  // default name completes with NS_ERROR_NOT_AVAILABLE and a null certificate, even though its
  // digest matches.
  std::set<std::string> mUnknown;
  // Counts completed verifications whatever their status, just before the listener is told. A
  // posted verification is not counted until its closure runs.
  int mVerified = 0;

 private:
  ~SignerDouble() = default;
  // Set once by the constructor, so VerifyPacket reads it without mLock.
  Poster mPost;
};

// The answer HostInfoServiceDouble gives for a peer it knows: one server name, with the other
// getters unimplemented. A new one is made for each successful lookup.
class HostInfoDouble final : public ovIHostInfoStructure {
 public:
  NS_DECL_ISUPPORTS
  explicit HostInfoDouble(const std::string& aServer) : mServer(aServer) {}
  NS_IMETHOD GetRandevueServer(nsACString& aServer) override;
  NS_IMETHOD GetPeerId(nsACString& aPeerId) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetPeerIdentification(ovIPeerIdentification** aIdentification) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetLocalAddress(ovIIPAddress** aAddress) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetLocalUDPAddress(ovIIPAddress** aAddress) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetGlobalAddress(ovIIPAddress** aAddress) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetGlobalUDPAddress(ovIIPAddress** aAddress) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetServerHost(PRBool* aServerHost) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetHttpsTunneling(PRBool* aTunneling) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetAddressHost(PRBool* aAddressHost) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetUnresolved(PRBool* aUnresolved) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetPreferredMechanism(const char** aName) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD IsPreferredMechanism(const char* aName, PRBool* aResult) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetVersion(nsACString& aVersion) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetAgentLocale(nsACString& aLocale) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD IsInDomain(const nsACString& aDomain, PRBool* aResult) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetMutable(ovIHostInfoStructureMutable** aMutable) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD Serialize(ovIBencodedDictionaryMutable* aDictionary) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetNATType(PRUint16* aType) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetIsDR(PRBool* aIsDR) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetPersistent(PRBool* aPersistent) override { return NS_ERROR_NOT_IMPLEMENTED; }

 private:
  ~HostInfoDouble() = default;
  // A copy taken at the lookup; later edits of mServers do not change an answer already handed
  // out.
  std::string mServer;
};

// Answers at once from mServers; peers it does not know get
// NS_ERROR_NOT_AVAILABLE. Keeps the peers asked about.
class HostInfoServiceDouble final : public ovIHostInfoService {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD GetHostInfoStructure(const char* aPeer, ovIOperationListener* aCallback) override;
  // The double works without Init and refuses it, so code under test must not depend on this call
  // succeeding.
  NS_IMETHOD Init(ovINetworkContext* aNetworkContext, PRBool aStartCleanup) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD Shutdown() override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetNotifyPeriod(PRInt32* aNotifyPeriod) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SetNotifyPeriod(PRInt32 aNotifyPeriod) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD StartNotification() override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD StopNotification() override { return NS_ERROR_NOT_IMPLEMENTED; }
  // The synchronous lookup is refused even for peers in mServers; an answer comes only through
  // GetHostInfoStructure and its callback.
  NS_IMETHOD GetCachedHostInfoStructure(const char* aPeer, ovIHostInfoStructure** _retval) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD EditHostInfoStructure(const char* aPeer, ovIHostInfoStructureMutable** aView) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD CreateHostInfoStructure(const char* aPeer, ovIHostInfoStructureMutable** aView) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD EditThisHostInfoStructure(PRBool aDetach, ovIHostInfoStructureMutable** aView) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD DeleteHostInfoStructure(const char* aPeer) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD InvalidateHostInfoStructure(const char* aPeer, PRUint32 aMilliseconds) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD PurgeInvalidated() override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD UploadHostInfoStructure(ovIHostInfoStructure* aStructure, ovIOperationListener* aCallback) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD RegisterResolver(const char* aResolverName) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD UnregisterResolver(const char* aResolverName) override { return NS_ERROR_NOT_IMPLEMENTED; }
  // Returns a copy in the order of asking, repeats included: asking for bob, carol and bob gives
  // three entries.
  std::vector<std::string> Asked();
  // Empties mServers as well as the record of questions, so a test must enter its servers again
  // afterwards.
  void Clear();
  // Guards mServers and mAsked. Take it when filling mServers while lookups may run on another
  // thread, and release it before calling Asked or Clear, which lock it themselves.
  std::mutex mLock;
  // Maps a peer to its server. An entry with an empty server still counts as found and answers
  // NS_OK; only a missing key gives NS_ERROR_NOT_AVAILABLE.
  std::map<std::string, std::string> mServers;

 private:
  ~HostInfoServiceDouble() = default;
  std::vector<std::string> mAsked;
};

// Accepts each envelope, keeps a reference to it in order of arrival and reports success. Taken
// returns a copy of the list and leaves the record in place, so a second call shows the same
// envelopes until Clear.
class OfflineStoreDouble final : public ovIMulticastOfflineStore {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIMULTICASTOFFLINESTORE
  std::vector<nsCOMPtr<ovIXmlPacket>> Taken();
  void Clear();

 private:
  ~OfflineStoreDouble() = default;
  std::mutex mLock;
  // Holds the envelopes themselves rather than copies of them, so they stay alive until Clear or
  // the end of the store.
  std::vector<nsCOMPtr<ovIXmlPacket>> mTaken;
};

}  // namespace sessiontest

#endif  // OV_TESTS_NETWORK_SESSION_SRC_MULTICASTDOUBLES_H_
