// Notifications by name, delivered to observers by selector. An
// observation matches any name, a name, a name and an object by identity,
// or a name and an object by equality. Posting gathers the matching
// observations under the centre's lock and calls the observers without it,
// on the posting thread, so an observer may add or remove observations.
// Threads: every function may be called on any thread. Observers are not
// retained: remove an observer before it goes.
#ifndef OV_P2P_MFP_OBJECTS_MOBJNOTIFICATIONCENTER_H_
#define OV_P2P_MFP_OBJECTS_MOBJNOTIFICATIONCENTER_H_

#include <pthread.h>

#include "p2p/mfp/objects/MObjBase.h"

extern MObjType MObjNotificationType;
extern MObjType MObjNotificationCenterType;
extern MObjType MObjLocalNotificationCenterType;
extern MObjType MObjNotificationObservationType;

#define MOBJ_NOTIFICATION_OBJECT_NOT_RETAINED 1u
#define MOBJ_NOTIFICATION_INFO_NOT_RETAINED 2u

struct MObjString;
struct MObjSLDict;
struct MObjSet;
struct MObjList;

struct MObjNotification {
  MObjBase base;
  MObjString* name;  // retained
  MObj object;
  MObj userInfo;
  uint32_t flags;
};

struct MObjNotificationCenter {
  MObjBase base;
  pthread_mutex_t lock;
  MObjSLDict* observers;           // observer (pointer) -> list of its observations
  MObjSet* anyName;                // observations without a name
  MObjSLDict* byName;              // name -> set
  MObjSLDict* byNameObject;        // name -> (object by identity -> set)
  MObjSLDict* byNameEqualObject;   // name -> (object by equality -> set)
};

MObjNotification* MObjNotification_new(const char* name, MObj object, MObj userInfo, uint32_t flags);
MObjNotificationCenter* MObjNotificationCenter_new(void);
// The process-wide centre (made on first use, never freed).
MObjNotificationCenter* MObjNotificationCenter_default(void);

// A null centre is the default one. The observer is sent the selector
// with the notification. byEquality matches the object with isEqual:
// (and retains it). 0 or -1.
int MObjNotificationCenter_addObserver(MObjNotificationCenter* centre, MObj observer, const char* selector,
                                       const char* name, MObj object, int byEquality);
// Removes every observation of the observer matching the name and object
// (null: any); answers how many.
int MObjNotificationCenter_removeObserver(MObjNotificationCenter* centre, MObj observer, const char* name,
                                          MObj object);
// The number of observers called.
int MObjNotificationCenter_post(MObjNotificationCenter* centre, MObjNotification* notification);
int MObjNotificationCenter_postName(MObjNotificationCenter* centre, const char* name, MObj object, MObj userInfo,
                                    uint32_t flags);

#endif  // OV_P2P_MFP_OBJECTS_MOBJNOTIFICATIONCENTER_H_
