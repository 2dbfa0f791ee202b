// One proxy schema per target namespace, added to the schema cache when the
// namespace is first met, and the loaded grammars (see
// ovIProxySchemaService.h). mLock guards both tables; the schema cache is
// called outside it.
#ifndef OV_XML_RELAXNG_SRC_OVPROXYSCHEMASERVICE_H_
#define OV_XML_RELAXNG_SRC_OVPROXYSCHEMASERVICE_H_

#include <string>
#include <unordered_map>
#include <vector>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "ovIProxySchemaService.h"
#include "ovIRelaxNgGrammar.h"
#include "xml/relaxng/src/ovProxySchema.h"

class ovProxySchemaService final : public ovIProxySchemaService {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPROXYSCHEMASERVICE

  ovProxySchemaService() = default;

 private:
  ~ovProxySchemaService() = default;

  ovMutex mLock;
  std::unordered_map<std::string, nsRefPtr<ovProxySchema>> mSchemas OV_GUARDED_BY(mLock);
  std::vector<nsCOMPtr<ovIRelaxNgGrammar>> mGrammars OV_GUARDED_BY(mLock);
};

#endif  // OV_XML_RELAXNG_SRC_OVPROXYSCHEMASERVICE_H_
