/*
 * Counts requests by peer over an interval and bans the peers that exceed a limit. LogRequest
 * checks an id and raises its count in mRequests; when the timer fires, OnTimer compares the
 * counts with mBanLimit, passes offenders to BanPeer or, in a dry run, only logs them, then
 * empties the table and plans the next firing. The first call to a getter, a setter of the
 * settings or LogRequest starts the timer through EnsureInitialized. mLock guards the table, the
 * settings and the network object, and the helpers that touch these expect it to be held.
 */
#include "security/src/ovPeerBanner.h"

#include <cert.h>
#include <certdb.h>
#include <pk11pub.h>
#include <ssl.h>

#include <algorithm>
#include <vector>

#include "nsComponentManagerUtils.h"
#include "nsIEventQueueService.h"
#include "nsServiceManagerUtils.h"
#include "ovCoreErrors.h"
#include "ovDeploymentSettings.h"
#include "ovICertificate.h"
#include "ovICertificationUtil.h"
#include "ovITimer.h"
#include "ovIUserNameUtil.h"
#include "ovLog.h"
#include "security/src/ovCryptoConstructors.h"
#include "security/src/ovNSSUtils.h"

#define OV_LOG_MODULE "peer_banner"

namespace {

std::string Describe(const nsACString& aText) {
  return OV_DescribeBytes(reinterpret_cast<const unsigned char*>(aText.BeginReading()), aText.Length());
}

// For log lines only; the timer itself gets the milliseconds. It rounds down, so 1500 shows as 1.
PRInt32 Seconds(PRUint32 aMilliseconds) { return PRInt32(aMilliseconds / 1000); }

// Until the host-information service and the tunnels of the network
// subsystem are there, a ban cannot find the peer's certificate.
class UnavailableNetwork final : public ovPeerBanNetwork {
 public:
  nsresult GetPeerCertificate(const nsACString&, ovICertificate** aCertificate) override {
    *aCertificate = nullptr;
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "No host information service to find the peer's certificate");
    return NS_ERROR_NOT_AVAILABLE;
  }
  nsresult ClosePeerTunnels(const nsACString&) override { return NS_ERROR_NOT_AVAILABLE; }
};

}  // namespace

NS_IMPL_ISUPPORTS(ovPeerBanner, ovIPeerBanner, ovITimerCallback)

ovPeerBanner::ovPeerBanner() : ovPeerBanner(nsCString(OV_USERS_DOMAIN)) {}

ovPeerBanner::ovPeerBanner(const nsACString& aUsersDomain)
    : mUsersDomain(aUsersDomain), mNetwork(std::make_unique<UnavailableNetwork>()) {}

ovPeerBanner::~ovPeerBanner() = default;

// Takes ownership. Null brings back UnavailableNetwork, so mNetwork is never null and BanPeer can
// use it unchecked.
void ovPeerBanner::SetNetwork(std::unique_ptr<ovPeerBanNetwork> aNetwork) {
  ovMutexLock lock(mLock);
  mNetwork = aNetwork ? std::move(aNetwork) : std::make_unique<UnavailableNetwork>();
}

// Call with mLock held. The first interval starts with the first use, not with construction.
nsresult ovPeerBanner::EnsureInitialized() {
  if (mInitialized) return NS_OK;
  mRequests.reserve(kInitialTableSize);
  mInitialized = true;
  return PlanTimer();
}

// Plans a single firing; counting goes on from one interval to the next because OnTimer calls this
// again.
nsresult ovPeerBanner::PlanTimer() {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Planning timer event after %d secs", Seconds(mInterval));
  nsresult rv;
  nsCOMPtr<ovITimer> timer = do_GetService(OV_TIMER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The earlier entry has fired or was cancelled; its handle only goes.
  mTimerHandle = nullptr;
  rv = timer->ScheduleOnTimerWithName(mInterval, NS_CURRENT_EVENTQ, this, kTimerName, nullptr,
                                      getter_AddRefs(mTimerHandle));
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP
ovPeerBanner::GetInspectingInterval(PRUint32* aInspectingInterval) {
  NS_ENSURE_ARG(aInspectingInterval);
  ovMutexLock lock(mLock);
  nsresult rv = EnsureInitialized();
  NS_ENSURE_SUCCESS(rv, rv);
  *aInspectingInterval = mInterval;
  return NS_OK;
}

NS_IMETHODIMP
ovPeerBanner::SetInspectingInterval(PRUint32 aMilliseconds) {
  // An interval of 0 would fire again at once, for ever.
  NS_ENSURE_ARG(aMilliseconds);
  ovMutexLock lock(mLock);
  nsresult rv = EnsureInitialized();
  NS_ENSURE_SUCCESS(rv, rv);
  // On first use EnsureInitialized has just planned a firing with the old interval; it is
  // cancelled too, so that a single timer remains.
  if (mTimerHandle) mTimerHandle->Cancel();
  mTimerHandle = nullptr;
  // Counts gathered over the old interval do not compare with the new one, so they are dropped and
  // no peer is banned for them.
  mRequests.clear();
  mTableFull = false;
  mInterval = aMilliseconds;
  return PlanTimer();
}

NS_IMETHODIMP
ovPeerBanner::GetBanLimit(PRUint32* aBanLimit) {
  NS_ENSURE_ARG(aBanLimit);
  ovMutexLock lock(mLock);
  nsresult rv = EnsureInitialized();
  NS_ENSURE_SUCCESS(rv, rv);
  *aBanLimit = mBanLimit;
  return NS_OK;
}

NS_IMETHODIMP
ovPeerBanner::SetBanLimit(PRUint32 aBanLimit) {
  ovMutexLock lock(mLock);
  nsresult rv = EnsureInitialized();
  NS_ENSURE_SUCCESS(rv, rv);
  // Applies from the next firing, to counts already gathered as well. With 5, the sixth request in
  // an interval leads to a ban; with 0, the first does.
  mBanLimit = aBanLimit;
  return NS_OK;
}

NS_IMETHODIMP
ovPeerBanner::GetDryRun(PRBool* aDryRun) {
  NS_ENSURE_ARG(aDryRun);
  ovMutexLock lock(mLock);
  nsresult rv = EnsureInitialized();
  NS_ENSURE_SUCCESS(rv, rv);
  *aDryRun = mDryRun;
  return NS_OK;
}

NS_IMETHODIMP
ovPeerBanner::SetDryRun(PRBool aDryRun) {
  ovMutexLock lock(mLock);
  nsresult rv = EnsureInitialized();
  NS_ENSURE_SUCCESS(rv, rv);
  mDryRun = aDryRun ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

// Accepts only a well-formed user id of mUsersDomain, because the id goes on to be a table key,
// log text and a certificate nickname. The cheap byte checks come before the parser is created.
nsresult ovPeerBanner::CheckPeerId(const nsACString& aPeerId) {
  if (aPeerId.IsEmpty() || aPeerId.Length() > OV_USER_ID_MAX_LENGTH || !IsUTF8(aPeerId)) return NS_ERROR_INVALID_ARG;
  for (PRUint32 i = 0; i < aPeerId.Length(); ++i) {
    unsigned char c = static_cast<unsigned char>(aPeerId[i]);
    if (c < 0x20 || c == 0x7f) return NS_ERROR_INVALID_ARG;
  }
  nsresult rv;
  nsCOMPtr<ovIUserNameUtil> names = do_CreateInstance(OV_USERNAMEUTIL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  if (NS_FAILED(names->Parse(aPeerId)) || NS_FAILED(names->Validate())) return NS_ERROR_INVALID_ARG;
  nsCString domain, fullId;
  if (NS_FAILED(names->GetDomain(domain)) || !domain.Equals(mUsersDomain)) return NS_ERROR_INVALID_ARG;
  // Only the form the system itself writes: no white space to be folded.
  if (NS_FAILED(names->GetFullId(fullId)) || !fullId.Equals(aPeerId)) return NS_ERROR_INVALID_ARG;
  return NS_OK;
}

NS_IMETHODIMP
ovPeerBanner::LogRequest(const nsACString& aPeerId) {
  ovMutexLock lock(mLock);
  nsresult rv = EnsureInitialized();
  NS_ENSURE_SUCCESS(rv, rv);
  rv = CheckPeerId(aPeerId);
  if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Not counting a request of %s: no user of %s",
                   Describe(aPeerId).c_str(), mUsersDomain.get());
    return rv;
  }
  std::string peer(aPeerId.View());
  auto found = mRequests.find(peer);
  if (found == mRequests.end()) {
    // Only new peers are turned away; a peer already in the table keeps being counted. mTableFull
    // holds the warning to one per interval.
    if (mRequests.size() >= kMaxTrackedPeers) {
      if (!mTableFull)
        OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Request table full with %u peers: new peers not counted",
                       PRUint32(mRequests.size()));
      mTableFull = true;
      return OV_ERROR_QUEUE_FULL;
    }
    try {
      found = mRequests.emplace(std::move(peer), 0).first;
    } catch (const std::bad_alloc&) {
      return NS_ERROR_OUT_OF_MEMORY;
    }
  }
  // Stops at the maximum: wrapping to 0 would bring the busiest peer back under the limit.
  if (found->second < PR_UINT32_MAX) ++found->second;
  // The id passed the check above: a bounded user id of our own domain.
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Logged request #%d for peer %s", PRInt32(found->second),
              found->first.c_str());
  return NS_OK;
}

NS_IMETHODIMP
ovPeerBanner::OnTimer(const char* aName, nsISupports* aSubject) {
  // Held through the bans as well, so LogRequest waits until they are done and mRequests cannot
  // change under the loop.
  ovMutexLock lock(mLock);
  for (const auto& [peer, count] : mRequests) {
    if (count <= mBanLimit) continue;
    if (mDryRun) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH,
                  "(dryrun) Banning peer %s because HIS requests count %d exceeded limit %d for interval %d secs",
                  peer.c_str(), PRInt32(count), PRInt32(mBanLimit), Seconds(mInterval));
      continue;
    }
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH,
                "Banning peer %s because HIS requests count %d exceeded limit %d for interval %d secs", peer.c_str(),
                PRInt32(count), PRInt32(mBanLimit), Seconds(mInterval));
    // One failed ban does not spare the others.
    BanPeer(nsCString(peer));
  }
  // Counting starts afresh whether or not the bans succeeded; a failed ban is tried again only if
  // the peer goes over the limit once more.
  mRequests.clear();
  mTableFull = false;
  nsresult rv = PlanTimer();
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Runs with mLock held by OnTimer. The steps stop at the first failure without undoing earlier
// ones. The certificate is imported before the tunnels close, so its trust is in place by the time
// the peer can reconnect.
nsresult ovPeerBanner::BanPeer(const nsCString& aPeerId) {
  nsresult rv = OV_EnsureNSS();
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovICertificate> certificate;
  rv = mNetwork->GetPeerCertificate(aPeerId, getter_AddRefs(certificate));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(certificate, NS_ERROR_NOT_AVAILABLE);

  // The certificate is stored under the peer's id, replacing what is
  // there: it must be the peer's own, and neither it nor what it replaces
  // may be a certificate authority's.
  CERTCertificate* presented = nullptr;
  rv = certificate->GetNative(&presented);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString commonName;
  rv = certificate->GetCommonName(commonName);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(commonName.Equals(aPeerId), NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(!CERT_IsCACert(presented, nullptr), NS_ERROR_INVALID_ARG);
  ovCertPtr stored(CERT_FindCertByNicknameOrEmailAddr(CERT_GetDefaultCertDB(), aPeerId.get()));
  if (stored) {
    // The lookup matches e-mail addresses as well as nicknames, so it may find another holder's
    // certificate; only an exact nickname counts as ours.
    bool ours = stored->nickname && aPeerId.Equals(stored->nickname);
    // A private key found for the certificate marks it as one of the profile's own identities,
    // which a ban must not replace.
    ovPrivateKeyPtr key(PK11_FindKeyByAnyCert(stored.get(), nullptr));
    NS_ENSURE_TRUE(ours && !key && !CERT_IsCACert(stored.get(), nullptr), NS_ERROR_INVALID_ARG);
  }

  nsCOMPtr<ovICertificationUtil> certificationUtil = do_CreateInstance(OV_CERTIFICATIONUTIL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = certificationUtil->ImportCertificate(aPeerId, OV_TRUST_BANNED_PEER, certificate, PR_TRUE);
  NS_ENSURE_SUCCESS(rv, rv);

  rv = mNetwork->ClosePeerTunnels(aPeerId);
  NS_ENSURE_SUCCESS(rv, rv);

  // Sessions of the banned peer can then not be resumed.
  NS_ENSURE_TRUE(SSL_ShutdownServerSessionIDCache() == SECSuccess, NS_ERROR_FAILURE);
  // The shutdown drops the stored sessions; a new cache is set up at once for later ones. The
  // zeros and the null directory select NSS's defaults.
  NS_ENSURE_TRUE(SSL_ConfigServerSessionIDCache(0, 0, 0, nullptr) == SECSuccess, NS_ERROR_FAILURE);
  return NS_OK;
}

OV_CRYPTO_CONSTRUCTOR(ovPeerBanner)
