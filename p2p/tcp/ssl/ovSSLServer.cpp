/*
 * Decides from a connection's first bytes whether it opens with a TLS or SSL 2 style hello, and
 * moves accepted connections into TLS. RecognizeHello runs two independent parsers over the same
 * bytes and merges their verdicts; it keeps no state, so it is called again with a longer prefix
 * until the verdict is final. Accept copies what it needs from the members under mLock, then
 * renews the certificate, secures the socket and passes it on without the lock. Init must have
 * supplied the context and credentials before that.
 */
#include "p2p/tcp/ssl/ovSSLServer.h"

#include <ssl.h>

#include "network/core/src/ovPostedFunction.h"
#include "nsDebug.h"
#include "nsError.h"
#include "nsServiceManagerUtils.h"
#include "ovISocketWrapper.h"
#include "ovLog.h"
#include "p2p/tcp/ssl/ovSSLModelSockets.h"

#define OV_LOG_MODULE "ssl_server"

namespace {

// One parser's acceptance is enough, and a refusal needs both. After the six bytes 16 03 01 02 00
// 01 the SSL 2 parser refuses but the TLS parser needs more, so the answer is to wait.
PRUint32 Combine(PRUint32 aFirst, PRUint32 aSecond) {
  if (aFirst == OV_PROTOCOL_ACCEPT || aSecond == OV_PROTOCOL_ACCEPT) return OV_PROTOCOL_ACCEPT;
  if (aFirst == OV_PROTOCOL_NEED_MORE || aSecond == OV_PROTOCOL_NEED_MORE) return OV_PROTOCOL_NEED_MORE;
  return OV_PROTOCOL_REFUSE;
}

// Reads two bytes in network order: 03 01 gives 0x0301. The caller must have checked that aAt + 1
// is within the data.
PRUint32 Word(const unsigned char* aBytes, PRUint32 aAt) { return (PRUint32(aBytes[aAt]) << 8) | aBytes[aAt + 1]; }

// Each length check precedes the reads it covers. h is 1 for the three-byte record header, which
// shifts the later fields by one. Example: 80 2E 01 03 01 00 15 00 00 00 10 has length 46, type 1
// and version 0x0301; the three field lengths are 21 + 0 + 16 = 37, and with the 9 fixed bytes
// that makes 46, so it is accepted.
PRUint32 RecognizeSsl2(const unsigned char* b, PRUint32 n) {
  if (n < 3) return OV_PROTOCOL_NEED_MORE;
  PRUint32 h, length, padding;
  if (b[0] & 0x80) {
    h = 0;
    length = (PRUint32(b[0] & 0x7F) << 8) | b[1];
    padding = 0;
  } else {
    h = 1;
    length = (PRUint32(b[0] & 0x3F) << 8) | b[1];
    padding = b[2];
  }
  if (n < h + 3) return OV_PROTOCOL_NEED_MORE;
  if (b[h + 2] != 1) return OV_PROTOCOL_REFUSE;
  if (n < h + 5) return OV_PROTOCOL_NEED_MORE;
  PRUint32 version = Word(b, h + 3);
  if (version != 0x0002 && version != 0x0300 && version != 0x0301) return OV_PROTOCOL_REFUSE;
  if (n < h + 11) return OV_PROTOCOL_NEED_MORE;
  PRUint32 lengths = Word(b, h + 5) + Word(b, h + 7) + Word(b, h + 9);
  return lengths + padding + 9 == length ? OV_PROTOCOL_ACCEPT : OV_PROTOCOL_REFUSE;
}

// TLS 1.0 to 1.2 records, and TLS 1.3 hellos (which say 3.3 in both
// places and name 1.3 in an extension).
bool IsTlsVersion(PRUint32 aMajor, PRUint32 aMinor) { return aMajor == 3 && aMinor >= 1 && aMinor <= 3; }

// Byte 0 is the record type (22, handshake), 1 and 2 the record version, 5 the message type (1,
// client hello), 9 and 10 the client's version. The lengths between them are not looked at, and
// acceptance takes at least 11 bytes.
PRUint32 RecognizeTls(const unsigned char* b, PRUint32 n) {
  if (n < 1) return OV_PROTOCOL_NEED_MORE;
  if (b[0] != 22) return OV_PROTOCOL_REFUSE;
  if (n < 3) return OV_PROTOCOL_NEED_MORE;
  if (!IsTlsVersion(b[1], b[2])) return OV_PROTOCOL_REFUSE;
  if (n < 6) return OV_PROTOCOL_NEED_MORE;
  if (b[5] != 1) return OV_PROTOCOL_REFUSE;
  if (n < 11) return OV_PROTOCOL_NEED_MORE;
  if (IsTlsVersion(b[9], b[10])) return OV_PROTOCOL_ACCEPT;
  OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "TLS recognition failed on version of handshake! ver=%hX",
                 (unsigned short)Word(b, 9));
  return OV_PROTOCOL_REFUSE;
}

}  // namespace

NS_IMPL_ISUPPORTS(ovSSLServer, ovIProtocolServerListener)

PRUint32 ovSSLServer::RecognizeHello(const unsigned char* aBytes, PRUint32 aLength) {
  // With length 0 both parsers ask for more before touching the pointer.
  if (!aBytes) aLength = 0;
  return Combine(RecognizeSsl2(aBytes, aLength), RecognizeTls(aBytes, aLength));
}

NS_IMETHODIMP ovSSLServer::Recognize(const char* aBytes, PRUint32 aLength, PRUint32* aVerdict) {
  NS_ENSURE_TRUE(aVerdict, NS_ERROR_INVALID_ARG);
  *aVerdict = RecognizeHello(reinterpret_cast<const unsigned char*>(aBytes), aLength);
  return NS_OK;
}

NS_IMETHODIMP ovSSLServer::GetProtocolName(nsACString& aName) {
  aName.AssignLiteral("ssl");
  return NS_OK;
}

nsresult ovSSLServer::Init(ovINetworkContext* aNetworkContext) {
  NS_ENSURE_TRUE_LOGGED(aNetworkContext, "networkContext", NS_ERROR_INVALID_ARG);
  nsresult rv;
  // Getting the security manager opens NSS for the profile.
  nsCOMPtr<nsISupports> psm = do_GetService("@mozilla.org/psm;1", &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIUserCredentials> credentials;
  rv = aNetworkContext->GetUserCredentials(getter_AddRefs(credentials));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIEventQueue> queue;
  rv = aNetworkContext->GetEventQueue(getter_AddRefs(queue));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = ovSSLModelSockets::ConfigureSessionCache();
  NS_ENSURE_SUCCESS(rv, rv);
  // Members are set only after every lookup has succeeded, so a failed Init leaves the earlier
  // state whole.
  ovMutexLock lock(mLock);
  mNetworkContext = aNetworkContext;
  mTlsContext = aNetworkContext;
  mCredentials = credentials;
  mEventQueue = queue;
  return NS_OK;
}

void ovSSLServer::SetReconfigureInterval(PRIntervalTime aInterval) {
  ovMutexLock lock(mLock);
  mReconfigureInterval = aInterval;
}

void ovSSLServer::SetTlsContext(nsISupports* aContext) {
  ovMutexLock lock(mLock);
  mTlsContext = aContext;
}

PRUint32 ovSSLServer::Reconfigurations() {
  ovMutexLock lock(mLock);
  return mReconfigurations;
}

NS_IMETHODIMP ovSSLServer::Accept(ovIProtocolServer* aServer, ovISocketWrapper* aSocketWrapper) {
  NS_ENSURE_TRUE_LOGGED(aServer && aSocketWrapper, "connection", NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovIUserCredentials> reconfigureWith;
  nsCOMPtr<nsIEventQueue> queue;
  nsCOMPtr<nsISupports> context;
  {
    ovMutexLock lock(mLock);
    PRIntervalTime now = PR_IntervalNow();
    if (!mReconfigureTimeSet) {
      // The first connection after start-up runs with the model as built.
      mLastReconfigure = now;
      mReconfigureTimeSet = true;
    } else if (PRIntervalTime(now - mLastReconfigure) > mReconfigureInterval) {
      mLastReconfigure = now;
      reconfigureWith = mCredentials;
      ++mReconfigurations;
    }
    queue = mEventQueue;
    context = mTlsContext;
  }
  if (reconfigureWith) {
    nsRefPtr<ovSSLModelSockets> environment = ovSSLModelSockets::From(context);
    if (!environment || NS_FAILED(environment->ConfigureServer(reconfigureWith))) {
      aSocketWrapper->Close();
      return NS_ERROR_FAILURE;
    }
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "SSL server reconfigured");
  }
  nsresult rv = aSocketWrapper->SetSSL(context);
  if (NS_FAILED(rv)) {
    aSocketWrapper->Close();
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "NS_ENSURE_SUCCESS(rv) failed, result is 0x%08x", rv);
    return rv;
  }
  // Back to the protocol server: what runs inside TLS is recognised anew.
  nsCOMPtr<ovIProtocolServer> server = aServer;
  nsCOMPtr<ovISocketWrapper> connection = aSocketWrapper;
  if (queue) {
    // The closure holds references to both objects until the queue runs it. The return value then
    // covers only the posting; a later refusal by the protocol server shows as a closed
    // connection.
    rv = OV_PostFunction(queue, [server, connection] {
      if (NS_FAILED(server->OnSocketAccepted(connection))) connection->Close();
    });
    if (NS_FAILED(rv)) connection->Close();
    return rv;
  }
  if (NS_FAILED(server->OnSocketAccepted(connection))) connection->Close();
  return NS_OK;
}
