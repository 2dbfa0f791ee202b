// Bases for the MFP tests' doubles: a service and a light-weight pollable
// item on which every method refuses with NS_ERROR_NOT_IMPLEMENTED. A double
// derives from one, overrides the few methods its code under test calls and
// declares its own ISupports.
#ifndef OV_TESTS_P2P_MFP_BASE_MFPREFUSINGDOUBLES_H_
#define OV_TESTS_P2P_MFP_BASE_MFPREFUSINGDOUBLES_H_

#include "ovIMFPPollingLoop.h"
#include "ovIMFPService.h"
#include "ovIMFPSocketWrapper.h"

namespace mfpbase {

// Stays abstract until a derived class supplies the ISupports methods. A refusal leaves the out
// parameters unwritten, so callers must check the result before reading them. The override on each
// method makes a changed interface signature fail to compile here instead of silently adding an
// unrelated method.
class RefusingMFPService : public ovIMFPService {
 public:
  NS_IMETHOD Init() override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD Start(ovIMFPConfig*, ovINetworkContext*, PRInt32*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD Shutdown() override { return NS_ERROR_NOT_IMPLEMENTED; }
  // The refusal is an error, not a "no": code that asks whether the service runs gets a failed
  // call and an untouched flag. A double for a running or stopped service must override this.
  NS_IMETHOD IsRunning(PRBool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD CloseAllSessions() override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD Bind() override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD Unbind() override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SendExternalHello(PRInt32, const PRUint8*, PRInt32, const PRNetAddr*) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD GetLocalAddress(PRNetAddr*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetEnabled(PRBool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetEnabledByDefault(PRBool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SetEnabledByDefault(PRBool) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetConnApproach(PRUint16*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  // FakeEngineService overrides this one and GetLoop, the two that creating a wrapper needs.
  NS_IMETHOD GetMFPInstance(MFP_instance_h*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetConfig(ovIMFPConfig**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  // No reference is handed out on refusal, so the caller has nothing to release.
  NS_IMETHOD GetLoop(ovIMFPPollingLoop**) override { return NS_ERROR_NOT_IMPLEMENTED; }

 protected:
  // Protected, so code outside cannot delete a double through this base; its life ends in the
  // derived class's own Release.
  virtual ~RefusingMFPService() = default;
};

// What the polling loop calls of an item is its pollable side, its id and
// Destroy; the socket side refuses.
class RefusingPollableItem : public ovIMFPSocketWrapper, public ovIMFPPollableItem {
 public:
  // A derived item must list both interfaces in its ISupports: FakePollingLoop is given the socket
  // wrapper side and queries for the pollable side, and answers NS_ERROR_INVALID_ARG when the
  // query fails. The three notices below are what it then calls, and a refusal from OnPolling
  // becomes the result of its AsyncWait.
  NS_IMETHOD OnPollEvent(PRUint8) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD OnPolling(PRUint8) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD OnRegistrationChanged(PRBool) override { return NS_ERROR_NOT_IMPLEMENTED; }
  // Not tied to OnRegistrationChanged: a double that must answer this has to remember the last
  // notice itself.
  NS_IMETHOD IsRegisteredInLoop(PRBool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  // The real wrapper answers NS_ERROR_NOT_INITIALIZED once closed, so a double standing for a
  // closed flow needs its own override.
  NS_IMETHOD GetID(PRInt16*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  // FakePollingLoop::Close returns this result, so an item that keeps the default makes that close
  // report an error although the item has already left the loop.
  NS_IMETHOD Destroy() override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD Close() override { return NS_ERROR_NOT_IMPLEMENTED; }
  // Neither the buffer nor the count is written, so this must not be taken for a read of zero
  // bytes.
  NS_IMETHOD Read(char*, PRUint32, PRUint32*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD Peek(char*, PRUint32, PRUint32*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD Write(const char*, PRUint32, PRUint32*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD Available(PRUint32*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD RequestPoll(ovISocketWrapperListener*, PRBool, PRBool) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SetSecurity(PRUint32, nsISupports*, const nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetSecurityLevel(PRUint32*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetPeerIdentification(ovIPeerIdentification**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetPeerAddr(PRNetAddr*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetSelfAddr(PRNetAddr*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetConnectionFashion(nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SetConnectionFashion(const nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetRelayHostname(nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SetRelayHostname(const nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD Init(PRFileDesc*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD InitWithLayer(PRFileDesc*, PRFileDesc*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SetSSL(nsISupports*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetFileDesc(PRFileDesc**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetOverlayFileDesc(PRFileDesc**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  // This is the item's own wait, with a listener, not the loop's method of the same name. The
  // listener is dropped without a notice, so a test waiting for one would run into its deadline.
  NS_IMETHOD AsyncWait(ovISocketWrapperListener*, PRBool, PRBool, PRUint32) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD Accept(ovIMFPSocketWrapper**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD AddExternalHello(ovIMFPExternalHello*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetHelloCallback(ovIMFPExternalHello**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SetHelloCallback(ovIMFPExternalHello*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD IsRemoteExpected(ovIHostInfoStructure*, PRBool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  // This and IsSessionDown both refuse, so a default item is neither up nor down; a double with a
  // session state should override the pair consistently.
  NS_IMETHOD IsSessionUp(PRBool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD IsSessionDown(PRBool*) override { return NS_ERROR_NOT_IMPLEMENTED; }

 protected:
  virtual ~RefusingPollableItem() = default;
};

}  // namespace mfpbase

#endif  // OV_TESTS_P2P_MFP_BASE_MFPREFUSINGDOUBLES_H_
