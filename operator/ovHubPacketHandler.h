// What one binary-packet protocol of the stand-in's hub does with each
// packet a client sends: the answers to send, in order, and whether to
// close the connection after them. The server (ovHubPacketServer) owns the
// connections and calls Handle on the network context's socket thread,
// for any number of connections at once: a handler guards its own state.
// aSender is the identity a certificate proved for the connection, empty
// for a connection without one. Answers refuse what comes from outside
// rather than failing: a failure from Handle closes the connection.
#ifndef OV_OPERATOR_OVHUBPACKETHANDLER_H_
#define OV_OPERATOR_OVHUBPACKETHANDLER_H_

#include <string_view>
#include <vector>

#include <memory>
#include <string>

#include "nsCOMPtr.h"
#include "operator/ovOperatorModes.h"
#include "operator/ovOperatorText.h"
#include "nsString.h"
#include "ovIBencodedDictionary.h"
#include "ovIBencodedDictionaryMutable.h"


class ovHubPacketHandler {
 public:
  using Answers = std::vector<nsCOMPtr<ovIBencodedDictionaryMutable>>;

  virtual ~ovHubPacketHandler() = default;
  // The identifier a client sends first; the one sent back (may be empty).
  virtual const char* ClientSignature() const = 0;
  virtual const char* ServerSignature() const = 0;
  // The protocol's name at the protocol server.
  virtual const char* Name() const = 0;
  virtual nsresult Handle(const nsACString& aSender, ovIBencodedDictionary* aPacket, Answers& aAnswers,
                          bool* aClose) = 0;

  // The modes the control socket switches; none: every kind is normal.
  void SetModes(std::shared_ptr<ovOperatorModes> aModes) { mModes = std::move(aModes); }

 protected:
  ovOperatorModes::Mode ModeOf(const std::string& aKind) const {
    return mModes ? mModes->ModeOf(aKind) : ovOperatorModes::kNormal;
  }

 private:
  std::shared_ptr<ovOperatorModes> mModes;
};

// A new empty dictionary, or null when none can be made.
nsCOMPtr<ovIBencodedDictionaryMutable> OV_NewOperatorDictionary();

#endif  // OV_OPERATOR_OVHUBPACKETHANDLER_H_
