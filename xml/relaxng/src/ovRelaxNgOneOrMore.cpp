/*
 * Answers a query from the pattern's own interfaces first and hands the rest to its content, while
 * telling the particles below that their maximum is unbounded. The guard counts nested hand-offs
 * per thread; ovRelaxNgRef raises the same counter, so chains that mix both kinds share one limit.
 */
#include "xml/relaxng/src/ovRelaxNgOneOrMore.h"

#include "nsISchema.h"

#define OV_LOG_MODULE "xml"

namespace {
constexpr int kMaxForwarding = 64;
thread_local int tForwarding = 0;
}  // namespace

ovRelaxNgForwardGuard::ovRelaxNgForwardGuard() { ++tForwarding; }
ovRelaxNgForwardGuard::~ovRelaxNgForwardGuard() { --tForwarding; }
// With a limit of 64, the 64th nested guard still passes and the 65th is refused.
bool ovRelaxNgForwardGuard::TooDeep() const { return tForwarding > kMaxForwarding; }

NS_IMETHODIMP ovRelaxNgOneOrMore::QueryInterface(REFNSIID aIID, void** aInstancePtr) {
  NS_ENSURE_ARG_POINTER(aInstancePtr);
  *aInstancePtr = nullptr;
  if (OV_QueryRelaxNgOwnInterface<ovIRelaxNgOneOrMore>(this, aIID, aInstancePtr)) return NS_OK;
  if (aIID.Equals(NS_GET_IID(nsISupports)) || aIID.Equals(NS_GET_IID(nsISupportsWeakReference)))
    return ovWeakReferenceSupport::QueryInterface(aIID, aInstancePtr);
  if (!mContent) return NS_NOINTERFACE;
  ovRelaxNgForwardGuard guard;
  if (guard.TooDeep()) return NS_NOINTERFACE;
  return mContent->QueryInterface(aIID, aInstancePtr);
}

NS_IMETHODIMP ovRelaxNgOneOrMore::GetChildMaxOccurs(PRUint32, PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nsISchemaParticle::OCCURRENCE_UNBOUNDED;
  return NS_OK;
}
