// Waiting for the upload shaper to let go of ended connections.
#ifndef OV_TESTS_NETWORK_SUPPORT_SHAPERSUPPORT_H_
#define OV_TESTS_NETWORK_SUPPORT_SHAPERSUPPORT_H_

class ovIDRRService;

namespace ovtest {

// Waits until the shaper holds no flow (a flow's waiting writer is let go
// at the ticks after its connection ended); false after aSeconds. Tests
// call it before their run ends, when the ticks stop and a writer still
// held would never be released.
bool WaitForShaperIdle(ovIDRRService* aShaper, int aSeconds = 10);

}  // namespace ovtest

#endif  // OV_TESTS_NETWORK_SUPPORT_SHAPERSUPPORT_H_
