// The adapter of the type "FileList" (a shared folder): after its base
// adapter, the folder's leaf name as "Name" and its full path as the
// metadata's "SourceDirectory". Deleting one is the List adapter's
// deletion: no download or cache is touched.
#ifndef OV_FILE_SRC_OVFILELISTADAPTER_H_
#define OV_FILE_SRC_OVFILELISTADAPTER_H_

#include "file/src/ovFileAdapter.h"

class ovFileListAdapter final : public ovFileAdapter {
 public:
  ovFileListAdapter() = default;
  NS_IMETHOD OnCreate(ovIResource* aResource, nsISupports* aContext) override;
  NS_IMETHOD Unpersist(ovIResource* aResource, PRBool aFlag) override;

 private:
  ~ovFileListAdapter() override = default;
};

#endif  // OV_FILE_SRC_OVFILELISTADAPTER_H_
