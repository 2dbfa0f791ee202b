// Request and answer rounds over one kept TCP connection, the answer in two
// small writes (a head, then a body) as an HTTP server may send it: with
// Nagle's delay on the answering socket the second write waits for the
// asker's delayed acknowledgement (40 ms or more on Linux) every round.
#ifndef OV_TESTS_P2P_TCP_BASE_SPLITANSWERROUNDS_H_
#define OV_TESTS_P2P_TCP_BASE_SPLITANSWERROUNDS_H_

#include <prio.h>

#include <chrono>

#include "ovISocketWrapper.h"

namespace ovtest {

// aAnswering is the host's wrapper (not polled meanwhile), aAsking the
// blocking other end. The time aRounds rounds took, or a negative one when
// a round failed.
std::chrono::milliseconds SplitAnswerRounds(ovISocketWrapper* aAnswering, PRFileDesc* aAsking, int aRounds);

}  // namespace ovtest

#endif  // OV_TESTS_P2P_TCP_BASE_SPLITANSWERROUNDS_H_
