// The hub's side of the host information resolver protocol (signatures
// "@ovelandi/his-resolver-client" / "@ovelandi/his-resolver-server"):
//   {"A": "S", "H": dict}  stores H as the structure of the sender (the
//                          identity its certificate proved; no other name
//                          can be stored), answered {"A": "RS", "RV": 0,
//                          "T": 600}
//   {"A": "Q", "Q": id}    {"A": "RQ", "Q": id, "RV": 0, "H": dict} for the
//                          hub itself and every stored identity, else "RV"
//                          OV_ERROR_NETWORK_BAD_HUB_ANSWER
// Refused with an answer of the same kind: requests from connections
// without certificate (OV_ERROR_SECURITY_NOTAUTHORIZED), a structure
// serialised above 16 KiB (OV_ERROR_NETWORK_PACKET_TOO_LARGE), names and
// structure texts holding CR, LF or NUL, and malformed requests
// (NS_ERROR_INVALID_ARG). The stored structures live in memory only: peers
// store theirs again every notification period. Any thread (see
// ovHubPacketHandler.h); mLock guards the table.
#ifndef OV_OPERATOR_OVHUBRESOLVER_H_
#define OV_OPERATOR_OVHUBRESOLVER_H_

#include <map>
#include <string>

#include "core/src/ovLocks.h"
#include "operator/ovHubPacketHandler.h"

#define OV_HUB_RESOLVER_CLIENT_SIGNATURE "@ovelandi/his-resolver-client"
#define OV_HUB_RESOLVER_SERVER_SIGNATURE "@ovelandi/his-resolver-server"

class ovHubResolver final : public ovHubPacketHandler {
 public:
  // The next store in seconds, as answered.
  static constexpr PRInt32 kNotifyPeriod = 600;
  // Largest serialised structure kept.
  static constexpr PRUint32 kMaxStructure = 16384;

  // aHub: the hub's identity, answered with aHubStructure (bencoded).
  ovHubResolver(const nsACString& aHub, const std::string& aHubStructure);

  const char* ClientSignature() const override { return OV_HUB_RESOLVER_CLIENT_SIGNATURE; }
  const char* ServerSignature() const override { return OV_HUB_RESOLVER_SERVER_SIGNATURE; }
  const char* Name() const override { return "his-resolver"; }
  nsresult Handle(const nsACString& aSender, ovIBencodedDictionary* aPacket, Answers& aAnswers,
                  bool* aClose) override;

  size_t StoredCount();

 private:
  nsresult Store(const nsACString& aSender, ovIBencodedDictionary* aPacket, ovIBencodedDictionaryMutable* aAnswer);
  nsresult Query(const nsACString& aSender, ovIBencodedDictionary* aPacket, ovIBencodedDictionaryMutable* aAnswer);

  const nsCString mHub;
  ovMutex mLock;
  std::map<std::string, std::string> mStructures OV_GUARDED_BY(mLock);
};

// The bencoded bytes of aDictionary, at most aLimit of them
// (OV_ERROR_NETWORK_PACKET_TOO_LARGE beyond).
nsresult OV_SerializeOperatorDictionary(ovIBencodedDictionary* aDictionary, size_t aLimit, std::string& aBytes);
// A new dictionary read from aBytes.
nsresult OV_LoadOperatorDictionary(const std::string& aBytes, ovIBencodedDictionary** aDictionary);

#endif  // OV_OPERATOR_OVHUBRESOLVER_H_
