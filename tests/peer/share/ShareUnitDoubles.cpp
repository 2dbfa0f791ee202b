/*
 * Supplies reference counting and interface lookup for the four doubles; FakeChannel also answers
 * for ovIPacketSender, both services for ovINetworkService.
 */
#include "ShareUnitDoubles.h"

namespace sharetest {

NS_IMPL_ISUPPORTS(FakeChannel, ovIPacketOutputChannel, ovIPacketSender)
NS_IMPL_ISUPPORTS(FakeChannelService, ovIPacketChannelService, ovINetworkService)
NS_IMPL_ISUPPORTS(FakeSourceService, ovISourceService, ovINetworkService)
NS_IMPL_ISUPPORTS(Sink, ovIBackgroundProcessProgressSink)

}  // namespace sharetest
