// The file helper (ovIFileHelper.h): name parts and MIME type of one file.
#ifndef OV_CORE_SRC_OVFILEHELPER_H_
#define OV_CORE_SRC_OVFILEHELPER_H_

#include "nsCOMPtr.h"
#include "nsIFile.h"
#include "ovIFileHelper.h"

class ovFileHelper final : public ovIFileHelper {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIFILEHELPER

  ovFileHelper() = default;

 private:
  ~ovFileHelper() = default;

  // The leaf name as UTF-8 and the index of its last dot (kNotFound when
  // there is none).
  nsresult GetLeaf(nsACString& aLeaf, PRInt32* aLastDot);

  nsCOMPtr<nsIFile> mFile;
};

#endif  // OV_CORE_SRC_OVFILEHELPER_H_
