// The description manager over a grammar an extension could bring (written
// beside Resource.rng as Z.rng, which may include it): the manager is made
// whatever the file holds, and every description it answers is whole.
#include <fstream>

#include "ResourceFuzzSupport.h"
#include "nsISimpleEnumerator.h"
#include "ovIResourceDesc.h"
#include "ovIResourceDescManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  const std::string& schemas = resfuzz::StartResources({"Resource.rng", "Source.rng"});
  std::ofstream(schemas + "/Z.rng", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(aData), std::streamsize(aSize));
  nsresult rv = NS_OK;
  nsCOMPtr<ovIResourceDescManager> manager = do_CreateInstance(OV_RESOURCEDESCMANAGER_CONTRACTID, &rv);
  xmlfuzz::Check(NS_SUCCEEDED(rv) && manager);
  nsCOMPtr<nsISimpleEnumerator> all;
  xmlfuzz::Check(NS_SUCCEEDED(manager->GetDescriptions(getter_AddRefs(all))));
  PRBool more = PR_FALSE;
  int count = 0;
  while (NS_SUCCEEDED(all->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    xmlfuzz::Check(NS_SUCCEEDED(all->GetNext(getter_AddRefs(next))));
    nsCOMPtr<ovIResourceDesc> desc = do_QueryInterface(next);
    xmlfuzz::Check(desc);
    nsCString name, title;
    xmlfuzz::Check(NS_SUCCEEDED(desc->GetTypeName(name)) && !name.IsEmpty());
    xmlfuzz::Check(NS_SUCCEEDED(desc->GetTitle(title)) && !title.IsEmpty());
    nsCOMPtr<ovIResourceDesc> same;
    xmlfuzz::Check(NS_SUCCEEDED(manager->GetDescription(name, getter_AddRefs(same))) && same == desc);
    nsCOMPtr<ovIResourceDesc> base, list, item;
    desc->GetBaseDesc(getter_AddRefs(base));
    desc->GetListDesc(getter_AddRefs(list));
    desc->GetItemDesc(getter_AddRefs(item));
    PRBool descends = PR_FALSE;
    desc->IsDescendantOf(desc, &descends);
    xmlfuzz::Check(descends);
    ++count;
  }
  // Resource, and at most the one type of the fuzzed file.
  xmlfuzz::Check(count >= 1 && count <= 2);
  return 0;
}
