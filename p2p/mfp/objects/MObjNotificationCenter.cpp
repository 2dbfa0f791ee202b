/*
 * Delivers named notifications by sending a selector to the observers that match. Adding an
 * observer makes an Observation, which is kept in that observer's list and indexed in one set,
 * under anyName, byName, byNameObject or byNameEqualObject. Posting collects the matches from
 * these indexes under the lock and sends after dropping it; removing walks the observer's list and
 * takes each match out of both places. The lists own the observations, while the sets hold plain
 * pointers to them. A null centre stands for the process-wide default one.
 */
#include "p2p/mfp/objects/MObjNotificationCenter.h"

#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>

#include "p2p/mfp/objects/MObjAutoreleasePool.h"
#include "p2p/mfp/objects/MObjList.h"
#include "p2p/mfp/objects/MObjSLDict.h"
#include "p2p/mfp/objects/MObjSet.h"
#include "p2p/mfp/objects/MObjString.h"

namespace {

// Kinds of observation.
enum { kAnyName = 0, kName = 1, kNameObject = 2, kNameEqualObject = 3 };

// Selectors live for the process: the runtime's method cache keys on a
// selector's address, so a freed copy whose address came back for another
// selector would find the other selector's method.
const char* InternSelector(const char* aSelector) {
  static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  // Nodes of a std::set do not move, so a pointer from c_str() stays good as more selectors come
  // in, and equal text gives the same pointer. The set is never deleted, so the pointers also
  // outlast static destruction.
  static std::set<std::string>* selectors = new std::set<std::string>();
  pthread_mutex_lock(&lock);
  const char* interned = selectors->insert(aSelector).first->c_str();
  pthread_mutex_unlock(&lock);
  return interned;
}

// One registration. The kind tells which index holds it and must not change afterwards, since
// IndexSet uses it to find the set again on removal.
struct Observation {
  MObjBase base;
  MObj observer;  // not retained
  const char* selector;  // interned
  MObjString* name;  // retained, or null
  MObj object;       // retained when matched by equality
  int kind;
  // Kept apart from kind, because an any-name observation can also carry an object to be matched
  // by equality. It also tells whether object is owned.
  int byEquality;
};

void Observation_destroy(MObj object) {
  auto* o = (Observation*)object;
  MObj_release((MObj)o->name);
  if (o->byEquality) MObj_release(o->object);
}
void* Observation_description(MObj self, const char*, va_list*) {
  auto* o = (Observation*)self;
  MObjString* s = MObjString_newWithFormat("<%s: %p observer=%p selector=%s name=%s object=", self->isa->name,
                                           (void*)self, (void*)o->observer, o->selector,
                                           o->name ? MObjString_text(o->name) : "(any)");
  // Only an object matched by equality is retained and can be asked to describe itself. Otherwise
  // the object may be gone, so just its address is printed.
  if (o->byEquality) {
    MObjString_appendText(s, MObj_describe(o->object));
  } else {
    MObjString* p = MObjString_newWithFormat("%p", (void*)o->object);
    MObjString_appendString(s, p);
    MObj_release((MObj)p);
  }
  MObjString_appendText(s, ">");
  return MObj_autorelease((MObj)s);
}
const MObjMethodEntry kObservationMethods[] = {{0, "description", Observation_description}, {0, nullptr, nullptr}};

void Notification_destroy(MObj object) {
  auto* n = (MObjNotification*)object;
  MObj_release((MObj)n->name);
  // The flags must still be those given at creation, as they tell which references were taken.
  if (!(n->flags & MOBJ_NOTIFICATION_OBJECT_NOT_RETAINED)) MObj_release(n->object);
  if (!(n->flags & MOBJ_NOTIFICATION_INFO_NOT_RETAINED)) MObj_release(n->userInfo);
}
void* Notification_description(MObj self, const char*, va_list*) {
  auto* n = (MObjNotification*)self;
  return MObj_autorelease((MObj)MObjString_newWithFormat("<%s: %p name=%s object=%p userInfo=%p>", self->isa->name,
                                                         (void*)self, MObjString_text(n->name), (void*)n->object,
                                                         (void*)n->userInfo));
}
const MObjMethodEntry kNotificationMethods[] = {{0, "description", Notification_description},
                                                {0, nullptr, nullptr}};

void Centre_destroy(MObj object) {
  auto* c = (MObjNotificationCenter*)object;
  // Releasing the lists here gives up the references that keep the observations. The sets further
  // down hold none.
  MObj_release((MObj)c->observers);
  MObj_release((MObj)c->anyName);
  MObj_release((MObj)c->byName);
  MObj_release((MObj)c->byNameObject);
  MObj_release((MObj)c->byNameEqualObject);
  pthread_mutex_destroy(&c->lock);
}
void* Centre_description(MObj self, const char*, va_list*) {
  auto* c = (MObjNotificationCenter*)self;
  MObjString* s = MObjString_newWithFormat("<%s: %p observers=", self->isa->name, (void*)self);
  pthread_mutex_lock(&c->lock);
  // Describing the observations also runs the description of objects matched by equality, with the
  // lock held. Such a description must not call this centre, as the lock is not recursive.
  MObjString_appendText(s, MObj_describe((MObj)c->observers));
  pthread_mutex_unlock(&c->lock);
  MObjString_appendText(s, ">");
  return MObj_autorelease((MObj)s);
}
void* Centre_debugDescription(MObj self, const char*, va_list*) {
  auto* c = (MObjNotificationCenter*)self;
  MObjString* s = MObjString_newWithFormat("<%s: %p observers=", self->isa->name, (void*)self);
  pthread_mutex_lock(&c->lock);
  MObjString_appendText(s, MObj_describe((MObj)c->observers));
  MObjString_appendText(s, " any-name=");
  MObjString_appendText(s, MObj_describe((MObj)c->anyName));
  MObjString_appendText(s, " by-name=");
  MObjString_appendText(s, MObj_describe((MObj)c->byName));
  MObjString_appendText(s, " by-name-and-object=");
  MObjString_appendText(s, MObj_describe((MObj)c->byNameObject));
  MObjString_appendText(s, " by-name-and-equal-object=");
  MObjString_appendText(s, MObj_describe((MObj)c->byNameEqualObject));
  pthread_mutex_unlock(&c->lock);
  MObjString_appendText(s, ">");
  return MObj_autorelease((MObj)s);
}
const MObjMethodEntry kCentreMethods[] = {{0, "description", Centre_description},
                                          {0, "debugDescription", Centre_debugDescription},
                                          {0, nullptr, nullptr}};

// Under the lock: the set an observation is indexed in (made when asked).
MObjSet* IndexSet(MObjNotificationCenter* c, Observation* o, bool make) {
  if (o->kind == kAnyName) return c->anyName;
  if (o->kind == kName) {
    auto* set = (MObjSet*)MObjSLDict_get(c->byName, o->name);
    if (!set && make) {
      set = MObjSet_new(0, MOBJ_POINTERS);
      if (!set || MObjSLDict_set(c->byName, o->name, set) != 0) {
        MObj_release((MObj)set);
        return nullptr;
      }
      // The dictionary has its own reference now, so the one from creation is given up and the
      // pointer stays usable.
      MObj_release((MObj)set);
    }
    return set;
  }
  // Named observations with an object sit two levels down, first by name and then by object. With
  // name "a" and object X, the set is the one under X in the dictionary under "a".
  MObjSLDict* outer = o->kind == kNameObject ? c->byNameObject : c->byNameEqualObject;
  auto* inner = (MObjSLDict*)MObjSLDict_get(outer, o->name);
  if (!inner && make) {
    // The inner key type decides what matching means: pointer keys find the very same object,
    // object keys find an equal one.
    inner = MObjSLDict_new(0, o->kind == kNameObject ? &MObjDictPointerKeys : &MObjDictObjectKeys,
                           &MObjDictObjectValues);
    if (!inner || MObjSLDict_set(outer, o->name, inner) != 0) {
      MObj_release((MObj)inner);
      return nullptr;
    }
    MObj_release((MObj)inner);
  }
  if (!inner) return nullptr;
  auto* set = (MObjSet*)MObjSLDict_get(inner, o->object);
  if (!set && make) {
    set = MObjSet_new(0, MOBJ_POINTERS);
    if (!set || MObjSLDict_set(inner, o->object, set) != 0) {
      MObj_release((MObj)set);
      return nullptr;
    }
    MObj_release((MObj)set);
  }
  return set;
}

// Carries the arguments of GatherSet through the single handle of MObjSet_apply.
struct Gathering {
  MObjList* out;
  MObjNotification* notification;
  // Set only for the any-name set; in the other sets the lookup has already matched the object.
  bool checkObject;
};
// An observation without an object takes every notification in its set. With checkObject on, one
// made for X is skipped when the notification carries Y, unless it matches by equality and X
// equals Y.
int GatherOne(MObj member, void* handle) {
  auto* g = (Gathering*)handle;
  auto* o = (Observation*)member;
  // Any-name observations with an object match it as they were made.
  if (g->checkObject && o->object &&
      !(o->object == g->notification->object || (o->byEquality && MObj_isEqual(o->object, g->notification->object))))
    return 0;
  // The gathered list retains the observation, so it survives a removal that happens once the lock
  // is dropped.
  MObjList_append(g->out, member);
  return 0;
}
void GatherSet(MObjSet* set, MObjList* out, MObjNotification* n, bool checkObject) {
  Gathering g = {out, n, checkObject};
  MObjSet_apply(set, GatherOne, &g);
}

}  // namespace

MOBJ_DEFINE_CLASS(MObjNotificationType, "MObjNotification", &MObjBaseType, sizeof(MObjNotification), MOBJ_TYPE_HEAP,
                  Notification_destroy, kNotificationMethods);
MOBJ_DEFINE_CLASS(MObjNotificationObservationType, "_MONCObservation", &MObjBaseType, sizeof(Observation),
                  MOBJ_TYPE_HEAP, Observation_destroy, kObservationMethods);
MOBJ_DEFINE_CLASS(MObjNotificationCenterType, "MObjNotificationCenter", &MObjBaseType,
                  sizeof(MObjNotificationCenter), MOBJ_TYPE_HEAP, Centre_destroy, kCentreMethods);
// The type of the static default centre, hence without MOBJ_TYPE_HEAP. It adds no methods to those
// of its parent type.
MOBJ_DEFINE_CLASS(MObjLocalNotificationCenterType, "_MObjLocalNotificationCenter", &MObjNotificationCenterType,
                  sizeof(MObjNotificationCenter), 0, nullptr, nullptr);

MObjNotification* MObjNotification_new(const char* name, MObj object, MObj userInfo, uint32_t flags) {
  if (!name) return nullptr;
  auto* n = (MObjNotification*)MObj_create(&MObjNotificationType, 0);
  if (!n) return nullptr;
  n->name = MObjString_newWithText(name);
  n->flags = flags;
  n->object = (flags & MOBJ_NOTIFICATION_OBJECT_NOT_RETAINED) ? object : MObj_retain(object);
  n->userInfo = (flags & MOBJ_NOTIFICATION_INFO_NOT_RETAINED) ? userInfo : MObj_retain(userInfo);
  // Tested only after the flags, object and userInfo are in place, so that Notification_destroy
  // gives back exactly the references taken above.
  if (!n->name) {
    MObj_release((MObj)n);
    return nullptr;
  }
  return n;
}

// Sets up the lock and tries all five containers before testing any, so after a failure
// Centre_destroy finds a lock it can destroy and each member either made or null.
static bool InitCentre(MObjNotificationCenter* c) {
  pthread_mutex_init(&c->lock, nullptr);
  c->observers = MObjSLDict_new(0, &MObjDictPointerKeys, &MObjDictObjectValues);
  c->anyName = MObjSet_new(0, MOBJ_POINTERS);
  c->byName = MObjSLDict_new(0, &MObjDictObjectKeys, &MObjDictObjectValues);
  c->byNameObject = MObjSLDict_new(0, &MObjDictObjectKeys, &MObjDictObjectValues);
  c->byNameEqualObject = MObjSLDict_new(0, &MObjDictObjectKeys, &MObjDictObjectValues);
  return c->observers && c->anyName && c->byName && c->byNameObject && c->byNameEqualObject;
}

MObjNotificationCenter* MObjNotificationCenter_new(void) {
  auto* c = (MObjNotificationCenter*)MObj_create(&MObjNotificationCenterType, 0);
  if (c && !InitCentre(c)) {
    MObj_release((MObj)c);
    return nullptr;
  }
  return c;
}

namespace {
MObjNotificationCenter gDefaultCentre;
pthread_once_t gDefaultOnce = PTHREAD_ONCE_INIT;
void MakeDefault() {
  MObj_initInPlace(&MObjLocalNotificationCenterType, &gDefaultCentre, 1);
  InitCentre(&gDefaultCentre);
}
}  // namespace

MObjNotificationCenter* MObjNotificationCenter_default(void) {
  // Threads that arrive during the first call wait until MakeDefault has returned, so none gets a
  // half-built centre.
  pthread_once(&gDefaultOnce, MakeDefault);
  return &gDefaultCentre;
}

// Each call makes a separate observation, even for the same arguments, so registering twice means
// being called twice for one post. Answers 0, or -1 with nothing registered.
int MObjNotificationCenter_addObserver(MObjNotificationCenter* c, MObj observer, const char* selector,
                                       const char* name, MObj object, int byEquality) {
  if (!c) c = MObjNotificationCenter_default();
  if (!observer || !selector) return -1;
  auto* o = (Observation*)MObj_create(&MObjNotificationObservationType, 0);
  if (!o) return -1;
  o->observer = observer;
  o->selector = InternSelector(selector);
  o->name = name ? MObjString_newWithText(name) : nullptr;
  // Without a name the kind is kAnyName even if an object is given; GatherOne then checks the
  // object at posting. With a name, no object gives kName, and byEquality chooses between the last
  // two.
  o->kind = !name ? kAnyName : !object ? kName : byEquality ? kNameEqualObject : kNameObject;
  o->byEquality = object && byEquality ? 1 : 0;
  o->object = o->byEquality ? MObj_retain(object) : object;
  if (!o->selector || (name && !o->name)) {
    MObj_release((MObj)o);
    return -1;
  }
  int result = -1;
  pthread_mutex_lock(&c->lock);
  auto* list = (MObjList*)MObjSLDict_get(c->observers, observer);
  if (!list) {
    list = MObjList_new(0, 0);
    // On success the dictionary keeps the list alive, so the creation reference is dropped in
    // either branch; on failure that destroys the list, and the null stops the steps below.
    if (list && MObjSLDict_set(c->observers, observer, list) != 0) {
      MObj_release((MObj)list);
      list = nullptr;
    } else if (list) {
      MObj_release((MObj)list);
    }
  }
  MObjSet* set = list ? IndexSet(c, o, true) : nullptr;
  // The observation must be in both the list and the set, or in neither. The list comes first
  // because its reference is the one that keeps the observation alive.
  if (set && MObjList_append(list, (MObj)o) >= 0) {
    if (MObjSet_add(set, (MObj)o) == 0) {
      result = 0;
    } else {
      // Looked up by identity, so that exactly the entry just appended is undone.
      MObjList_removeAt(list, MObjList_findIdentical(list, (MObj)o));
    }
  }
  pthread_mutex_unlock(&c->lock);
  // On success the list's reference remains. On failure this destroys the observation, after the
  // unlock, so releasing its object does not run under the lock.
  MObj_release((MObj)o);
  return result;
}

// A null name or object leaves that side unrestricted, so with both null all of the observer's
// observations go. Answers how many were removed, 0 for a null or unknown observer.
int MObjNotificationCenter_removeObserver(MObjNotificationCenter* c, MObj observer, const char* name, MObj object) {
  if (!c) c = MObjNotificationCenter_default();
  if (!observer) return 0;
  int removed = 0;
  pthread_mutex_lock(&c->lock);
  auto* list = (MObjList*)MObjSLDict_get(c->observers, observer);
  for (int32_t h = MObjList_first(list); h;) {
    // Fetched before the removal, which puts slot h on the free chain and overwrites its next
    // link.
    int32_t next = MObjList_next(list, h);
    auto* o = (Observation*)MObjList_at(list, h);
    // A given name does not match an any-name observation, which stays until it is removed with a
    // null name.
    bool nameMatches = !name || (o->name && strcmp(MObjString_text(o->name), name) == 0);
    // In the same way, a given object does not match an observation made without one.
    bool objectMatches =
        !object || o->object == object || (o->byEquality && MObj_isEqual(o->object, object));
    if (nameMatches && objectMatches) {
      // The set must be left first: IndexSet reads the observation, and MObjList_removeAt may drop
      // its last reference.
      if (MObjSet* set = IndexSet(c, o, false)) MObjSet_remove(set, (MObj)o);
      MObjList_removeAt(list, h);
      ++removed;
    }
    h = next;
  }
  // The key is the bare address of the observer, so the entry goes with its last observation and
  // does not linger for another object at that address.
  if (list && !MObjList_count(list)) MObjSLDict_remove(c->observers, observer);
  pthread_mutex_unlock(&c->lock);
  return removed;
}

// Answers the number of observations called, which counts an observer once for each of its
// matches, or -1 for a null notification or when no list could be made. Any-name observations are
// called first, then those by name, by same object and by equal object.
int MObjNotificationCenter_post(MObjNotificationCenter* c, MObjNotification* n) {
  if (!c) c = MObjNotificationCenter_default();
  if (!n) return -1;
  MObjList* gathered = MObjList_new(0, 0);
  if (!gathered) return -1;
  pthread_mutex_lock(&c->lock);
  GatherSet(c->anyName, gathered, n, true);
  GatherSet((MObjSet*)MObjSLDict_get(c->byName, n->name), gathered, n, false);
  // Without an object only the any-name and name-only observations can match.
  if (n->object) {
    if (auto* inner = (MObjSLDict*)MObjSLDict_get(c->byNameObject, n->name))
      GatherSet((MObjSet*)MObjSLDict_get(inner, n->object), gathered, n, false);
    if (auto* inner = (MObjSLDict*)MObjSLDict_get(c->byNameEqualObject, n->name))
      GatherSet((MObjSet*)MObjSLDict_get(inner, n->object), gathered, n, false);
  }
  // Dropped before the sends, so an observer may add, remove or post on this centre from its
  // method. Observations added during the sends are not called for this notification.
  pthread_mutex_unlock(&c->lock);
  int called = 0;
  for (int32_t h = MObjList_first(gathered); h; h = MObjList_next(gathered, h)) {
    auto* o = (Observation*)MObjList_at(gathered, h);
    MObj_send(o->observer, o->selector, n);
    ++called;
  }
  MObj_release((MObj)gathered);
  return called;
}

int MObjNotificationCenter_postName(MObjNotificationCenter* c, const char* name, MObj object, MObj userInfo,
                                    uint32_t flags) {
  // A null name makes no notification, so the answer is then -1 and nobody is called.
  MObjNotification* n = MObjNotification_new(name, object, userInfo, flags);
  if (!n) return -1;
  int called = MObjNotificationCenter_post(c, n);
  // The notification is given up as soon as the post returns, so an observer that wants to keep it
  // must retain it.
  MObj_release((MObj)n);
  return called;
}
