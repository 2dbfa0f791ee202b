/*
 * Runs MFP mediation from lab text commands, either through the mediating service or by a
 * hand-made packet conversation. OV_MediationLabCommand parses the arguments and calls one
 * function per command, which returns the answer line. Calls that end later are given a listener
 * holding an Outcome; the command thread blocks on it until a callback fills it or 60 seconds
 * pass. The callbacks therefore have to arrive on another thread or before the wait begins.
 * Answers starting with "error" mean the lab could not carry out the step, while a protocol
 * failure is reported as "ok" with its status.
 */
#include "MediationLabCommands.h"

#include "SessionLabText.h"

#include <prnetdb.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsISocketTransport.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "ovIBencodedDictionary.h"
#include "ovIBencodedDictionaryMutable.h"
#include "ovIBinaryPacketProtocol.h"
#include "ovIHostInfoService.h"
#include "ovIHostInfoStructure.h"
#include "ovIMFPMediating.h"
#include "ovINetworkContext.h"
#include "ovIProtocolServer.h"
#include "ovISocketTransport.h"

#define OV_LOG_MODULE "sessionlab"

namespace {

using ovlab::FromHex;
using ovlab::Hex;

// One answer, waited for with a deadline.
class Outcome {
 public:
  void Set(const std::string& aAnswer) {
    std::lock_guard<std::mutex> lock(mLock);
    // The first answer stays. In Raw a "stat" packet is often followed by a close notice, which
    // must not replace the result already received.
    if (mDone) return;
    mDone = true;
    mAnswer = aAnswer;
    mChanged.notify_all();
  }
  std::string Wait(int aSeconds) {
    std::unique_lock<std::mutex> lock(mLock);
    // The predicate covers a Set that came before the wait, whose notification nobody heard, as
    // well as spurious wake-ups.
    if (!mChanged.wait_for(lock, std::chrono::seconds(aSeconds), [this] { return mDone; })) return "error no end";
    return mAnswer;
  }

 private:
  std::mutex mLock;
  std::condition_variable mChanged;
  bool mDone = false;
  std::string mAnswer;
};

// Listener for the starting side of a mediation. It is reference counted, so a callback arriving
// after Wait gave up still finds its Outcome as long as the caller holds a reference.
class MediationEnd final : public ovIMFPMediatingListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnFinished(ovIMFPMediatingProtocol*, nsresult aStatus) override {
    // A failed mediation is also "ok" here: the status is the result the test asked for.
    mOutcome.Set("ok " + Hex(aStatus));
    return NS_OK;
  }
  // This end only starts mediations, so a hello offered to it is refused.
  NS_IMETHOD OnHelloRecieved(ovIMFPMediatingProtocol*, ovIMFPMediatingHello*) override { return NS_ERROR_UNEXPECTED; }
  Outcome mOutcome;

 private:
  ~MediationEnd() = default;
};
NS_IMPL_ISUPPORTS(MediationEnd, ovIMFPMediatingListener)

class RawEnd final : public ovIBinaryPacketProtocolListener {
 public:
  // Listener for Raw's conversation. Whichever comes first, a packet or the close, decides the
  // answer.
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnSignatureSent(ovIBinaryPacketProtocol*) override { return NS_OK; }
  NS_IMETHOD OnSignatureReceived(ovIBinaryPacketProtocol* aProtocol) override { return aProtocol->StartReceiving(); }
  NS_IMETHOD OnPacketReceived(ovIBinaryPacketProtocol*, ovIBencodedDictionary* aPacket) override {
    nsCString command;
    PRUint32 result = 0;
    // Both keys must be readable for a "stat" answer. A packet with cmd "stat" but no readable res
    // is reported as "ok other stat", so a test can tell it from a real status.
    if (NS_FAILED(aPacket->GetString(nsCString("cmd"), command)) || !command.EqualsLiteral("stat") ||
        NS_FAILED(aPacket->GetUint32(nsCString("res"), &result))) {
      mOutcome.Set("ok other " + std::string(command.get()));
    } else {
      mOutcome.Set("ok stat " + Hex(nsresult(result)));
    }
    return NS_OK;
  }
  NS_IMETHOD OnPacketSent(ovIBinaryPacketProtocol*) override { return NS_OK; }
  NS_IMETHOD OnClose(ovIBinaryPacketProtocol*, nsresult aStatus) override {
    // This is how a peer that hangs up without answering shows itself. After a packet it changes
    // nothing, since the Outcome is already set.
    mOutcome.Set("ok closed " + Hex(aStatus));
    return NS_OK;
  }
  Outcome mOutcome;

 private:
  ~RawEnd() = default;
};
NS_IMPL_ISUPPORTS(RawEnd, ovIBinaryPacketProtocolListener)

nsresult NewHello(int aPort, PRInt32 aVersion, const std::string& aTag, ovIMFPMediatingHello** aHello) {
  nsresult rv;
  nsCOMPtr<ovIMFPMediatingHello> hello = do_CreateInstance(OV_MFPMEDIATINGHELLO_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  PRNetAddr address{};
  PR_StringToNetAddr("127.0.0.1", &address);
  // Set after the parse, which fills in the address, and in network byte order. The cast keeps the
  // low 16 bits, so 70000 would become port 4464.
  address.inet.port = PR_htons(PRUint16(aPort));
  hello->SetVersion(aVersion);
  hello->SetInitiatorAddr(address);
  // Passed with its length, so zero bytes inside the tag survive.
  rv = hello->SetTag(reinterpret_cast<const PRUint8*>(aTag.data()), PRUint32(aTag.size()));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ADDREF(*aHello = hello);
  return NS_OK;
}

// What the MFP start-up will do at "ovelandi-network-pre-init".
std::string Register() {
  nsresult rv;
  nsCOMPtr<ovINetworkContext> context = do_GetService(OV_NETWORKCONTEXT_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no network context";
  nsCOMPtr<ovIProtocolServer> server;
  rv = context->GetProtocolServer(getter_AddRefs(server));
  if (NS_FAILED(rv) || !server) return "error no protocol server " + Hex(rv);
  nsCOMPtr<ovIMFPMediatingService> service = do_GetService(OV_MFPMEDIATINGSERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no mediating service " + Hex(rv);
  rv = server->RegisterProtocol(service);
  return NS_FAILED(rv) ? "error RegisterProtocol " + Hex(rv) : "ok";
}

// Edits a view of this host's own record, takes the finished record out of it and makes that the
// network context's setup. An error at any step before the last leaves the context's setup as it
// was.
std::string Rendezvous(const std::string& aHub) {
  nsresult rv;
  nsCOMPtr<ovINetworkContext> context = do_GetService(OV_NETWORKCONTEXT_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no network context";
  nsCOMPtr<ovIHostInfoService> hostInfo = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no host information service";
  nsCOMPtr<ovIHostInfoStructure> record;
  {
    // The view lives only in this block and is released before the context is given the record.
    nsCOMPtr<ovIHostInfoStructureMutable> view;
    rv = hostInfo->EditThisHostInfoStructure(PR_FALSE, getter_AddRefs(view));
    if (NS_FAILED(rv) || !view) return "error EditThisHostInfoStructure " + Hex(rv);
    rv = view->SetRandevueServer(nsCString(aHub.c_str()));
    if (NS_FAILED(rv)) return "error SetRandevueServer " + Hex(rv);
    rv = view->GetHostInfoStructure(getter_AddRefs(record));
    if (NS_FAILED(rv)) return "error GetHostInfoStructure " + Hex(rv);
  }
  rv = context->SetThisHostSetup(record);
  return NS_FAILED(rv) ? "error SetThisHostSetup " + Hex(rv) : "ok";
}

std::string Mediate(const std::string& aResponder, int aPort, PRInt32 aVersion, const std::string& aTag) {
  nsresult rv;
  nsCOMPtr<ovINetworkContext> context = do_GetService(OV_NETWORKCONTEXT_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no network context";
  nsCOMPtr<ovIHostInfoService> hostInfo = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no host information service";
  nsCOMPtr<ovIHostInfoStructure> responder;
  // Only the cache is asked, so the responder's record must be there before "mediate" is used.
  rv = hostInfo->GetCachedHostInfoStructure(aResponder.c_str(), getter_AddRefs(responder));
  if (NS_FAILED(rv) || !responder) return "error not cached " + Hex(rv);
  nsCOMPtr<ovIMFPMediatingHello> hello;
  rv = NewHello(aPort, aVersion, aTag, getter_AddRefs(hello));
  if (NS_FAILED(rv)) return "error hello " + Hex(rv);
  nsCOMPtr<ovIMFPMediatingService> service = do_GetService(OV_MFPMEDIATINGSERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no mediating service " + Hex(rv);
  nsCOMPtr<MediationEnd> end = new MediationEnd();
  rv = service->Mediate(context, responder, end, hello);
  // A refusal on the spot takes the same form as a finished one, so tests compare one kind of
  // answer. Returning here also avoids waiting for an OnFinished that may not come.
  if (NS_FAILED(rv)) return "ok " + Hex(rv);
  return end->mOutcome.Wait(60);
}

// Builds the first packet by hand so that a test can send values the mediating service would not.
// For the optional arguments "-" means leave the packet as the hello wrote it.
std::string Raw(const std::string& aPeer, const std::string& aMechanism, const std::string& aCommand, int aPort,
                const std::string& aTag, const std::string& aTagSize, const std::string& aPeerId) {
  nsresult rv;
  nsCOMPtr<ovINetworkContext> context = do_GetService(OV_NETWORKCONTEXT_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no network context";
  nsCOMPtr<ovIMFPMediatingHello> hello;
  rv = NewHello(aPort, 3, aTag, getter_AddRefs(hello));
  if (NS_FAILED(rv)) return "error hello " + Hex(rv);
  nsCOMPtr<ovIBencodedDictionaryMutable> message = do_CreateInstance(OV_BENCODEDDICTIONARY_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error no dictionary";
  message->SetString(nsCString("cmd"), nsCString(aCommand.c_str()));
  rv = hello->WriteTo(message);
  if (NS_FAILED(rv)) return "error WriteTo " + Hex(rv);
  // The overrides come after WriteTo, so they have the last word on their keys. With a two-byte
  // tag and tagSize 500 the packet announces 500 while carrying two bytes.
  if (aTagSize != "-") message->SetUint32(nsCString("tagSize"), PRUint32(strtoul(aTagSize.c_str(), nullptr, 10)));
  if (aPeerId != "-") message->SetString(nsCString("peerID"), nsCString(aPeerId.c_str()));
  // A "stat" packet carries a result, here 0 for success, which the hello does not supply.
  if (aCommand == "stat") message->SetUint32(nsCString("res"), 0);
  nsCOMPtr<nsISocketTransport> plain;
  rv = context->Connect(aPeer.c_str(), aMechanism.c_str(), 0, nullptr, getter_AddRefs(plain));
  if (NS_FAILED(rv)) return "error Connect " + Hex(rv);
  nsCOMPtr<ovISocketTransport> transport = do_QueryInterface(plain);
  nsCOMPtr<ovIBinaryPacketProtocol> protocol = do_CreateInstance(OV_BINARYPACKETPROTOCOL_CONTRACTID, &rv);
  // The interface query gives null when the connection is not an ovISocketTransport; both failures
  // share this answer.
  if (NS_FAILED(rv) || !transport) return "error no binary packet protocol";
  nsCOMPtr<RawEnd> end = new RawEnd();
  rv = protocol->InitOutgoing(transport, end, OV_MFP_MEDIATION_SIGNATURE, nullptr);
  if (NS_FAILED(rv)) return "error InitOutgoing " + Hex(rv);
  nsCOMPtr<ovIBencodedDictionary> readable = do_QueryInterface(message);
  rv = protocol->SendPacket(readable);
  if (NS_FAILED(rv)) return "error SendPacket " + Hex(rv);
  rv = protocol->StartReceiving();
  if (NS_FAILED(rv)) return "error StartReceiving " + Hex(rv);
  // The answer is copied out before the closes below, so a close notice they cause cannot alter
  // it.
  std::string answer = end->mOutcome.Wait(60);
  protocol->Close();
  transport->Close(NS_OK);
  return answer;
}

}  // namespace

// True means the command was recognised, even when aAnswer holds an error.
bool OV_MediationLabCommand(const std::string& aCommand, std::istringstream& aIn, std::string& aAnswer) {
  if (aCommand == "mregister") {
    aAnswer = Register();
    return true;
  }
  if (aCommand == "rendezvous") {
    std::string hub;
    aIn >> hub;
    aAnswer = Rendezvous(hub);
    return true;
  }
  if (aCommand == "mediate") {
    std::string responder, tag;
    int port = 0;
    PRInt32 version = 0;
    aIn >> responder >> port >> version >> tag;
    aAnswer = Mediate(responder, port, version, FromHex(tag));
    return true;
  }
  if (aCommand == "mraw") {
    // Reading past the end of the line leaves a string untouched, so missing optional arguments
    // stay "-". To give a peerId alone, "-" has to hold the place of tagSize.
    std::string peer, mechanism, command, tag, tagSize = "-", peerId = "-";
    int port = 0;
    aIn >> peer >> mechanism >> command >> port >> tag >> tagSize >> peerId;
    aAnswer = Raw(peer, mechanism, command, port, FromHex(tag), tagSize, peerId);
    return true;
  }
  return false;
}
