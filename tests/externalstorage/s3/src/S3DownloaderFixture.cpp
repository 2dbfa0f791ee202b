/*
 * Supplies StateRecorder's reference counting and QueryInterface over its single observer
 * interface.
 */
#include "S3DownloaderFixture.h"

namespace s3test {

NS_IMPL_ISUPPORTS(StateRecorder, ovIDataTransferProtocolObserver)

}  // namespace s3test
