#include "SourceTestDoubles.h"

namespace sourcedoubles {

NS_IMPL_ISUPPORTS(FileDouble, ovIResource)
NS_IMPL_ISUPPORTS(ProviderDouble, ovISourceProvider)
NS_IMPL_ISUPPORTS(SourceServiceDouble, ovISourceService)

}  // namespace sourcedoubles
