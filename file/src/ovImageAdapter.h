// The adapter of the type "Image": the File adapter's work, then the
// picture's "Height" and "Width" and a JPEG "Thumbnail" fitted into
// 96 x 96. A picture that does not load leaves the File properties only.
#ifndef OV_FILE_SRC_OVIMAGEADAPTER_H_
#define OV_FILE_SRC_OVIMAGEADAPTER_H_

#include "file/src/ovFileAdapter.h"

class ovImageAdapter final : public ovFileAdapter {
 public:
  ovImageAdapter() = default;
  NS_IMETHOD OnCreate(ovIResource* aResource, nsISupports* aContext) override;

 private:
  ~ovImageAdapter() override = default;
};

#endif  // OV_FILE_SRC_OVIMAGEADAPTER_H_
