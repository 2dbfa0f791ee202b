// The hub's side of the hub information protocol (signatures
// "@ovelandi/hub-info-client" / "@ovelandi/hub-info-server"), one exchange
// per connection:
//   {"A": "Q", ...}        {"RV": 0, "L": [{"N": hub, "H": its structure}]}:
//                          this hub is the only one
//   {"A": "N", "N": id, ...}  {"RV": 0, "T": 1800} when id is the sender's
//   {"A": "R", ...}        no answer; the connection closes
// Requests from connections without certificate, announcements in another
// name and names holding CR, LF or NUL get "RV" OV_ERROR_SECURITY_NOTAUTHORIZED
// or NS_ERROR_INVALID_ARG; a request of no known kind NS_ERROR_INVALID_ARG.
// Every answer closes the connection after it. Stateless: any thread.
#ifndef OV_OPERATOR_OVHUBINFORMATION_H_
#define OV_OPERATOR_OVHUBINFORMATION_H_

#include <string>

#include "operator/ovHubPacketHandler.h"

#define OV_HUB_INFO_CLIENT_SIGNATURE "@ovelandi/hub-info-client"
#define OV_HUB_INFO_SERVER_SIGNATURE "@ovelandi/hub-info-server"

class ovHubInformation final : public ovHubPacketHandler {
 public:
  // Seconds until the next announcement, as answered.
  static constexpr PRInt32 kAnnouncePeriod = 1800;

  ovHubInformation(const nsACString& aHub, const std::string& aHubStructure);

  const char* ClientSignature() const override { return OV_HUB_INFO_CLIENT_SIGNATURE; }
  const char* ServerSignature() const override { return OV_HUB_INFO_SERVER_SIGNATURE; }
  const char* Name() const override { return "hub-info"; }
  nsresult Handle(const nsACString& aSender, ovIBencodedDictionary* aPacket, Answers& aAnswers,
                  bool* aClose) override;

 private:
  const nsCString mHub;
  const std::string mHubStructure;
};

#endif  // OV_OPERATOR_OVHUBINFORMATION_H_
