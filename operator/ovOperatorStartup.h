// Top level of the operator stand-in's start-up chain,
// `@ovelandi/operator/startup;1` (created at "xpcom-startup" from the
// operator module, loaded after the Ovelandi module): starts only in a
// process whose preference "ovelandi.instance" is "hub" (the peer level
// refuses those). A network context holds one identity, so each process
// plays one role, the preference "ovelandi.operator.role":
//   "hub" (or none)  the super hub, OV_BUILTIN_HUB_IDENTITY on 36001, its
//                    certificate from the hubs' authority
//   "registrar"      OV_REGISTRAR_IDENTITY on 36002, its certificate from
//                    the users' authority
// Both listen on "ovelandi.binding_address" (127.0.0.1 by default) and on
// no second port. Main thread only.
#ifndef OV_OPERATOR_OVOPERATORSTARTUP_H_
#define OV_OPERATOR_OVOPERATORSTARTUP_H_

#include <vector>

#include "nsCOMPtr.h"
#include "ovINamespacePacketDispatcher.h"
#include "operator/ovHubService.h"
#include "operator/ovRegistrarService.h"
#include "operator/ovS3ManagerService.h"
#include "ovIStartupCondition.h"
#include "workbench/static/ovWorkbenchStartup.h"

#define OV_OPERATORSTARTUP_CONTRACTID "@ovelandi/operator/startup;1"
#define OV_OPERATORSTARTUP_CID \
  { 0x5b1f0e64, 0x2a7d, 0x4c8e, { 0x9f, 0x31, 0x6d, 0x0a, 0xc2, 0x47, 0x8b, 0x15 } }

// The nickname of the role's certificate (with its key) in the profile's
// certificate database.
#define OV_OPERATOR_CERTIFICATE_NICKNAME "Ovelandi Operator Certificate"

class ovINetworkContext;


class ovOperatorStartup final : public ovWorkbenchStartup, public ovIStartupCondition {
 public:
  NS_IMETHOD QueryInterface(REFNSIID aIID, void** aInstancePtr) override;
  NS_IMETHOD_(nsrefcnt) AddRef() override { return ovWorkbenchStartup::AddRef(); }
  NS_IMETHOD_(nsrefcnt) Release() override { return ovWorkbenchStartup::Release(); }
  OV_DECL_OVISTARTUPCONDITION

  enum Role { kHub, kRegistrar };
  static constexpr PRInt32 kHubPort = 36001;
  static constexpr PRInt32 kRegistrarPort = 36002;

  NS_IMETHOD Init() override;
  NS_IMETHOD Shutdown() override;
  NS_IMETHOD OnQuitApplicationRequested(nsISupportsPRBool* aCancelQuit) override;
  NS_IMETHOD GetState(PRUint32* aState) override;

  Role CurrentRole() const { return mRole; }
  // "hub" or "registrar".
  const char* RoleName() const;
  PRInt32 Port() const { return mPort; }

 private:
  ~ovOperatorStartup() override;

  // NS_ERROR_INVALID_ARG for a role it does not know.
  nsresult ReadPreferences();
  nsresult StartHub(ovINetworkContext* aContext);
  nsresult StartRegistrar(ovINetworkContext* aContext);
  // The packet channels and the mail relay's server, in the registrar.
  nsresult StartMailRelay(ovINetworkContext* aContext);
  // The external-storage manager, its grants in the profile.
  nsresult StartS3Manager(ovINetworkContext* aContext);

  Role mRole = kHub;
  nsRefPtr<ovHubService> mHub;
  nsRefPtr<ovRegistrarService> mRegistrar;
  nsRefPtr<ovS3ManagerService> mS3Manager;
  std::vector<nsCOMPtr<ovINetworkService>> mRelayServices;
};

#endif  // OV_OPERATOR_OVOPERATORSTARTUP_H_
