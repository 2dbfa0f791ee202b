// The configurator the connection mechanisms use when the caller gives
// none: a connection to a peer whose host information carries its
// identification is raised to TLS with both peers authenticated (level
// 6); one without stays as it is. Any thread; holds no state.
#ifndef OV_P2P_TCP_SSL_OVDEFAULTTCPCONFIGURATOR_H_
#define OV_P2P_TCP_SSL_OVDEFAULTTCPCONFIGURATOR_H_

#include "ovISocketConfigurator.h"

class ovDefaultTcpConfigurator final : public ovISocketConfigurator {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVISOCKETCONFIGURATOR

  ovDefaultTcpConfigurator() = default;

 private:
  ~ovDefaultTcpConfigurator() = default;
};

#endif  // OV_P2P_TCP_SSL_OVDEFAULTTCPCONFIGURATOR_H_
