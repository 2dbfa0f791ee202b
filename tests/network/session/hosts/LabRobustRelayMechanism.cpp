/*
 * Stands in for the relay mechanism under the lab's own name. Capability and Connect each create a
 * relay and hand their arguments on, so this object keeps no state between calls. Only the flags
 * differ on the way through, while results and listener reports are the relay's own.
 */
#include "LabRobustRelayMechanism.h"

#include "nsComponentManagerUtils.h"

#define OV_LOG_MODULE "session_lab"

namespace {

// A fresh relay mechanism per attempt, as the connection manager makes them.
nsresult MakeRelay(nsCOMPtr<ovIConnectionMechanism>& aRelay) {
  nsresult rv;
  aRelay = do_CreateInstance(OV_CONNECTIONMECHANISM_CONTRACTID_PREFIX "relay", &rv);
  return rv;
}

}  // namespace

NS_IMPL_ISUPPORTS(LabRobustRelayMechanism, ovIConnectionMechanism)

// The relay registered its protocols when the host started.
NS_IMETHODIMP LabRobustRelayMechanism::Init(ovINetworkContext*) { return NS_OK; }

NS_IMETHODIMP LabRobustRelayMechanism::Capability(ovIHostInfoStructure* aThisHostSetup,
                                                  ovIHostInfoStructure* aPeerHostInfo, PRBool* aCapable) {
  nsCOMPtr<ovIConnectionMechanism> relay;
  nsresult rv = MakeRelay(relay);
  // Without a registered relay the question fails with the creation error, and aCapable is left
  // unwritten.
  NS_ENSURE_SUCCESS(rv, rv);
  return relay->Capability(aThisHostSetup, aPeerHostInfo, aCapable);
}

// The flags parameter is unnamed because it is dropped: a caller passing 0 still has 1 reach the
// relay. The local reference ends on return, so this object cannot reach the attempt afterwards.
NS_IMETHODIMP LabRobustRelayMechanism::Connect(ovINetworkContext* aNetworkContext,
                                               ovIHostInfoStructure* aThisHostSetup,
                                               ovIHostInfoStructure* aPeerHostInfo, nsISupports* aContext, PRUint32,
                                               ovIConnectionMechanismListener* aListener) {
  nsCOMPtr<ovIConnectionMechanism> relay;
  nsresult rv = MakeRelay(relay);
  NS_ENSURE_SUCCESS(rv, rv);
  // The relay reports to the listener itself, naming itself.
  return relay->Connect(aNetworkContext, aThisHostSetup, aPeerHostInfo, aContext, 1, aListener);
}

NS_IMETHODIMP LabRobustRelayMechanism::Clone(ovIConnectionMechanism** aMechanism) {
  NS_ENSURE_ARG_POINTER(aMechanism);
  // A new object starts with no references; this one belongs to the caller.
  NS_ADDREF(*aMechanism = new LabRobustRelayMechanism());
  return NS_OK;
}

NS_IMETHODIMP LabRobustRelayMechanism::GetName(nsACString& aName) {
  aName.AssignLiteral(OV_LAB_ROBUST_RELAY_NAME);
  return NS_OK;
}

nsresult LabRobustRelayMechanismConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  return NS_ConstructComponent<LabRobustRelayMechanism>(aOuter, aIID, aResult);
}
