// The hub's side of the features protocol (the client sends
// "@ovelandi/01:features-s" and expects no signature back):
// {"cmd": "dis"} is answered {"res": "dis", "disable": []}: the stand-in
// switches nothing off. A connection without certificate gets
// {"res": "dis", "RV": OV_ERROR_SECURITY_NOTAUTHORIZED}; any other request
// {"RV": NS_ERROR_INVALID_ARG}. The connection stays for more requests.
// Stateless: any thread.
#ifndef OV_OPERATOR_OVHUBFEATURES_H_
#define OV_OPERATOR_OVHUBFEATURES_H_

#include "operator/ovHubPacketHandler.h"

#define OV_HUB_FEATURES_CLIENT_SIGNATURE "@ovelandi/01:features-s"

class ovHubFeatures final : public ovHubPacketHandler {
 public:
  const char* ClientSignature() const override { return OV_HUB_FEATURES_CLIENT_SIGNATURE; }
  const char* ServerSignature() const override { return ""; }
  const char* Name() const override { return "features"; }
  nsresult Handle(const nsACString& aSender, ovIBencodedDictionary* aPacket, Answers& aAnswers,
                  bool* aClose) override;
};

#endif  // OV_OPERATOR_OVHUBFEATURES_H_
