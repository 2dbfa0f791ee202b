// The adapter of the type "Audio": the File adapter's work, then the
// audio file's "Length" (microseconds) and "BitRate" (the low 16 bits of
// bits per second). A file that does not load leaves the File properties
// only.
#ifndef OV_FILE_SRC_OVAUDIOADAPTER_H_
#define OV_FILE_SRC_OVAUDIOADAPTER_H_

#include "file/src/ovFileAdapter.h"

class ovAudioAdapter final : public ovFileAdapter {
 public:
  ovAudioAdapter() = default;
  NS_IMETHOD OnCreate(ovIResource* aResource, nsISupports* aContext) override;

 private:
  ~ovAudioAdapter() override = default;
};

#endif  // OV_FILE_SRC_OVAUDIOADAPTER_H_
