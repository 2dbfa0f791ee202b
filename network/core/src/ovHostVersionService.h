// The host version service (see ovIHostVersionService.h). No state.
#ifndef OV_NETWORK_CORE_SRC_OVHOSTVERSIONSERVICE_H_
#define OV_NETWORK_CORE_SRC_OVHOSTVERSIONSERVICE_H_

#include "ovIHostVersionService.h"

class ovHostVersionService final : public ovIHostVersionService {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIHOSTVERSIONSERVICE

  ovHostVersionService() = default;

  // "major.minor[rest]" with decimal numbers; NS_ERROR_NOT_AVAILABLE for
  // empty text, the analyzer's or the conversion's failure otherwise.
  static nsresult ParseVersion(const nsACString& aText, PRInt32* aMajor, PRInt32* aMinor, nsACString& aRest);

 private:
  ~ovHostVersionService() = default;
};

#endif  // OV_NETWORK_CORE_SRC_OVHOSTVERSIONSERVICE_H_
