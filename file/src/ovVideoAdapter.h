// The adapter of the type "Video": the File adapter's work, then the video
// stream's sizes and rates, the container's "Length" and a JPEG
// "Thumbnail" (128 x 96) of the fifth key picture (or of the last one when
// the video refuses more previews; none when its stream ends first). The aspect "preview" of GetCustomData
// is that picture at full size as an image/jpeg channel; other aspects are
// the File adapter's.
#ifndef OV_FILE_SRC_OVVIDEOADAPTER_H_
#define OV_FILE_SRC_OVVIDEOADAPTER_H_

#include "file/src/ovFileAdapter.h"

class ovVideoAdapter final : public ovFileAdapter {
 public:
  ovVideoAdapter() = default;
  NS_IMETHOD OnCreate(ovIResource* aResource, nsISupports* aContext) override;
  NS_IMETHOD GetCustomData(ovIResource* aResource, const nsACString& aAspect, nsIURI* aURI,
                           nsIChannel** aResult) override;

 private:
  ~ovVideoAdapter() override = default;
};

#endif  // OV_FILE_SRC_OVVIDEOADAPTER_H_
