// Reads RELAX NG grammar files into the pattern model, resolves them and
// registers their elements (see ovIRelaxNgLoader.h). One parse record per
// file read; includes are read recursively with the root grammar as the
// parent, the files on the include path guarding against cycles. The
// annotation handlers are registered before loads and not locked.
#ifndef OV_XML_RELAXNG_SRC_OVRELAXNGLOADER_H_
#define OV_XML_RELAXNG_SRC_OVRELAXNGLOADER_H_

#include <string>
#include <unordered_map>
#include <vector>

#include "nsCOMPtr.h"
#include "ovIRelaxNgLoader.h"
#include "ovIRelaxNgNode.h"
#include "ovIXmlTextReader.h"

class nsIURI;
class ovRelaxNgGrammar;

class ovRelaxNgLoader final : public ovIRelaxNgLoader {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIRELAXNGLOADER

  // Include files nest at most this deep.
  static constexpr size_t kMaxIncludeDepth = 16;

  ovRelaxNgLoader() = default;

  // The resolution walk's annotation dispatch.
  nsresult HandleAnnotation(ovIRelaxNgAnnotation* aAnnotation, ovIRelaxNgNode* aNode, PRBool* aHandled);

 private:
  ~ovRelaxNgLoader() = default;

  struct State {
    nsCOMPtr<nsISupports> pattern;
    nsCString ns;  // the namespace in force, "#inherit" already replaced
    bool autoClose = false;
    // For a grammar: the grammar that kept patterns before it opened, which
    // keeps them again (and this one) once it closes.
    nsRefPtr<ovRelaxNgGrammar> enclosing;
    bool opensGrammar = false;
  };
  struct ParseRecord {
    nsCOMPtr<nsIURI> uri;
    nsCString urlText;
    nsCOMPtr<ovIXmlTextReader> reader;
    std::vector<State> stack;
    nsRefPtr<ovRelaxNgGrammar> current;
    nsRefPtr<ovRelaxNgGrammar> root;
    // Patterns of a file whose document element is no grammar.
    std::vector<nsCOMPtr<nsISupports>> orphans;
  };

  nsresult ReadFile(nsIURI* aURI, ovRelaxNgGrammar* aParent, std::vector<nsCString>& aOpenFiles,
                    ovRelaxNgGrammar** aResult);
  nsresult ReadNodes(ParseRecord& aRecord, std::vector<nsCString>& aOpenFiles);
  nsresult StartElement(ParseRecord& aRecord, const nsCString& aNamespace, const nsCString& aLocalName,
                        std::vector<nsCString>& aOpenFiles);
  nsresult StartAnnotation(ParseRecord& aRecord, const nsCString& aNamespace, const nsCString& aLocalName);
  nsresult Include(ParseRecord& aRecord, std::vector<nsCString>& aOpenFiles);
  nsresult CloseState(ParseRecord& aRecord);
  nsresult Attach(ParseRecord& aRecord, nsISupports* aPattern);
  nsresult Keep(ParseRecord& aRecord, nsISupports* aPattern);
  nsresult Push(ParseRecord& aRecord, nsISupports* aPattern, const nsACString& aNamespace,
                       bool aAutoClose = false);
  nsresult Attribute(ParseRecord& aRecord, const char* aName, nsCString& aValue, bool* aPresent = nullptr);

  std::unordered_map<std::string, nsCOMPtr<ovIRelaxNgAnnotationHandler>> mHandlers;
};

#endif  // OV_XML_RELAXNG_SRC_OVRELAXNGLOADER_H_
