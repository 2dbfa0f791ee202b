// Readiness waits over objects. A waitable object (MObjWaitable or any
// class answering its messages) has three condition slots (0 read,
// 1 write, 2 exception) and answers isReadable, isWritable and
// isException. MObj_pollWait installs one poll condition in the slot of
// every object it waits on; MObj_pollSignal wakes what sits in a slot. A
// poll set is itself waitable: it waits on its members for one event kind
// at a time and passes their signals on.
// Threads: any thread may wait or signal. Slots change only under the
// process-wide poll lock, and isReadable, isWritable and isException are
// called under it: an object answers them from state it can read there,
// and signals only after releasing its own locks.
#ifndef OV_P2P_MFP_OBJECTS_MOBJPOLLSET_H_
#define OV_P2P_MFP_OBJECTS_MOBJPOLLSET_H_

#include <pthread.h>

#include "p2p/mfp/objects/MObjBase.h"

extern MObjType MObjWaitableType;
extern MObjType MObjPollCondType;
extern MObjType MObjPollSetType;

#define MOBJ_POLL_READ 1
#define MOBJ_POLL_WRITE 2
#define MOBJ_POLL_EXCEPTION 4

struct MObjWaitable {
  MObjBase base;
  MObj slots[3];  // not retained
};

struct MObjPollCond {
  MObjBase base;
  pthread_cond_t condition;  // on CLOCK_MONOTONIC
};

struct MObjList;
struct MObjSet;
struct MObjPollSet {
  MObjWaitable waitable;
  MObjList* members;  // retained
  MObjSet* ready;     // identity, retained
};

MObjWaitable* MObjWaitable_new(void);
MObjPollSet* MObjPollSet_new(void);
// 0 or -1. Removal clears a slot the set had installed in the member.
int MObjPollSet_add(MObjPollSet* set, MObj member);
int MObjPollSet_remove(MObjPollSet* set, MObj member);
// The members found ready by the last readiness question or signal.
MObjSet* MObjPollSet_readyMembers(MObjPollSet* set);
int MObjPollSet_readyCount(MObjPollSet* set);

// Waits until one of the objects is ready (each argument null, one object
// or an MObjList, MObjSet or MObjArray of objects). The number of ready
// objects, 0 on time-out (negative: no end; 0: test once), -1 on failure
// (an object whose slot for the event holds another waiter). The out sets
// (may be null) get autoreleased sets of the ready objects, or null when
// none is ready. The deadline is on the monotonic clock.
int MObj_pollWait(MObj readObjects, MObj writeObjects, MObj exceptionObjects, MObjSet** readyRead,
                  MObjSet** readyWrite, MObjSet** readyException, int32_t timeoutMs);
// Signals the conditions in the slots the bits name (MOBJ_POLL_*).
void MObj_pollSignal(MObj object, int bits);

#endif  // OV_P2P_MFP_OBJECTS_MOBJPOLLSET_H_
