/*
 * Gives the recording session its reference counting and interface lookup.
 */
#include "RegistrarDoubles.h"

namespace registrartest {

NS_IMPL_ISUPPORTS(RecordingSession, ovISession, ovIPacketSender)

}  // namespace registrartest
