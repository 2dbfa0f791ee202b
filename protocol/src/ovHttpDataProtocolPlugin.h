// The Http data-protocol plug-in: every resource is available over HTTP at
// availability 1, nothing is added to a resource, and instances are
// unbound ovHttpDataTransferProtocol objects. No state; any thread.
#ifndef OV_PROTOCOL_SRC_OVHTTPDATAPROTOCOLPLUGIN_H_
#define OV_PROTOCOL_SRC_OVHTTPDATAPROTOCOLPLUGIN_H_

#include "ovIDataProtocolRegistrar.h"

class ovHttpDataProtocolPlugin final : public ovIDataProtocolPlugin {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIDATAPROTOCOLPLUGIN

 private:
  ~ovHttpDataProtocolPlugin() = default;
};

#endif  // OV_PROTOCOL_SRC_OVHTTPDATAPROTOCOLPLUGIN_H_
