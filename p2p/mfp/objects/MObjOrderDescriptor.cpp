/*
 * Lets callers order objects by interchangeable rules, each an object that answers whether one
 * operand comes before another. All kinds share one struct and differ in the fields they fill and
 * in their is:before: method. Callers go through MObjOrder_isBefore, which sends that message; the
 * compound and reversed kinds call it again on the descriptors they hold, so rules can be nested.
 * A tie shows as a false answer in both directions.
 */
#include "p2p/mfp/objects/MObjOrderDescriptor.h"

#include "p2p/mfp/objects/MObjAutoreleasePool.h"
#include "p2p/mfp/objects/MObjList.h"

namespace {

// Only the object references are given up. The selector strings and the context are borrowed and
// stay with whoever supplied them.
void Order_destroy(MObj object) {
  auto* d = (MObjOrderDescriptor*)object;
  MObj_release((MObj)d->descriptors);
  MObj_release(d->wrapped);
}

// The receiver holds nothing that matters here; the answer of < is passed on as it came.
void* Plain_isBefore(MObj, const char*, va_list* args) {
  MObj a = va_arg(*args, MObj);
  MObj b = va_arg(*args, MObj);
  return MObj_send(a, "<", b);
}
void* Method_isBefore(MObj self, const char*, va_list* args) {
  auto* d = (MObjOrderDescriptor*)self;
  MObj a = va_arg(*args, MObj);
  MObj b = va_arg(*args, MObj);
  // The defaults are applied at each comparison, so null selectors are valid in the struct. With
  // both null this orders as the plain descriptor does.
  const char* key = d->keySelector ? d->keySelector : "yourself";
  MObj ka = (MObj)MObj_send(a, key);
  MObj kb = (MObj)MObj_send(b, key);
  return MObj_send(ka, d->comparisonSelector ? d->comparisonSelector : "<", kb);
}
void* Function_isBefore(MObj self, const char*, va_list* args) {
  auto* d = (MObjOrderDescriptor*)self;
  MObj a = va_arg(*args, MObj);
  MObj b = va_arg(*args, MObj);
  // The function may answer any non-zero value; MObj_bool turns it into the object that callers
  // compare with.
  return MObj_bool(d->function(a, b, d->context));
}
// Undecided: neither is before the other.
void* Compound_isBefore(MObj self, const char*, va_list* args) {
  auto* d = (MObjOrderDescriptor*)self;
  MObj a = va_arg(*args, MObj);
  MObj b = va_arg(*args, MObj);
  for (int32_t h = MObjList_first(d->descriptors); h; h = MObjList_next(d->descriptors, h)) {
    MObj each = MObjList_at(d->descriptors, h);
    // Each descriptor is asked both ways, because one false answer does not tell a tie from
    // "after". With ages 30 and 30 the first descriptor leaves it open, and a second one on names
    // then puts Ann before Bob.
    if (MObjOrder_isBefore(each, a, b)) return MObj_True;
    if (MObjOrder_isBefore(each, b, a)) return MObj_False;
  }
  // Reached when every descriptor ties, or when the list is empty.
  return MObj_False;
}
void* Reversed_isBefore(MObj self, const char*, va_list* args) {
  auto* d = (MObjOrderDescriptor*)self;
  MObj a = va_arg(*args, MObj);
  MObj b = va_arg(*args, MObj);
  // Swapping the operands, rather than negating the answer, keeps ties as ties: for 5 and 5 both
  // directions stay false, as a sort needs.
  return MObj_bool(MObjOrder_isBefore(d->wrapped, b, a));
}
void* Order_reversed(MObj self, const char*, va_list*) {
  auto* d = (MObjOrderDescriptor*)MObj_create(&MObjReversedOrderDescriptorType, 0);
  if (!d) return nullptr;
  // The reversed descriptor holds the receiver, which therefore lives at least as long.
  d->wrapped = MObj_retain(self);
  return MObj_autorelease((MObj)d);
}
// Reversing twice gives back the first descriptor instead of a second wrapper. The result is
// borrowed: it is neither retained nor autoreleased here.
void* Reversed_reversed(MObj self, const char*, va_list*) { return ((MObjOrderDescriptor*)self)->wrapped; }

const MObjMethodEntry kPlain[] = {
    {0, "is:before:", Plain_isBefore}, {0, "reversedOrderDescriptor", Order_reversed}, {0, nullptr, nullptr}};
// This table and the next two leave out reversedOrderDescriptor, which comes from the plain type
// they derive from.
const MObjMethodEntry kMethod[] = {{0, "is:before:", Method_isBefore}, {0, nullptr, nullptr}};
const MObjMethodEntry kFunction[] = {{0, "is:before:", Function_isBefore}, {0, nullptr, nullptr}};
const MObjMethodEntry kCompound[] = {{0, "is:before:", Compound_isBefore}, {0, nullptr, nullptr}};
const MObjMethodEntry kReversed[] = {
    {0, "is:before:", Reversed_isBefore}, {0, "reversedOrderDescriptor", Reversed_reversed}, {0, nullptr, nullptr}};

}  // namespace

MOBJ_DEFINE_CLASS(MObjOrderDescriptorType, "MObjOrderDescriptor", &MObjBaseType, sizeof(MObjOrderDescriptor),
                  MOBJ_TYPE_HEAP, Order_destroy, kPlain);
MOBJ_DEFINE_CLASS(MObjLocalOrderDescriptorType, "MObjLocalOrderDescriptor", &MObjOrderDescriptorType,
                  sizeof(MObjOrderDescriptor), 0, nullptr, nullptr);
MOBJ_DEFINE_CLASS(MObjOrderMethodDescriptorType, "MObjOrderMethodDescriptor", &MObjOrderDescriptorType,
                  sizeof(MObjOrderDescriptor), MOBJ_TYPE_HEAP, nullptr, kMethod);
MOBJ_DEFINE_CLASS(MObjLocalOrderMethodDescriptorType, "MObjLocalOrderMethodDescriptor",
                  &MObjOrderMethodDescriptorType, sizeof(MObjOrderDescriptor), 0, nullptr, nullptr);
MOBJ_DEFINE_CLASS(MObjOrderFunctionDescriptorType, "MObjOrderFunctionDescriptor", &MObjOrderDescriptorType,
                  sizeof(MObjOrderDescriptor), MOBJ_TYPE_HEAP, nullptr, kFunction);
MOBJ_DEFINE_CLASS(MObjLocalOrderFunctionDescriptorType, "MObjLocalOrderFunctionDescriptor",
                  &MObjOrderFunctionDescriptorType, sizeof(MObjOrderDescriptor), 0, nullptr, nullptr);
MOBJ_DEFINE_CLASS(MObjCompoundOrderDescriptorType, "MObjCompoundOrderDescriptor", &MObjOrderDescriptorType,
                  sizeof(MObjOrderDescriptor), MOBJ_TYPE_HEAP, nullptr, kCompound);
MOBJ_DEFINE_CLASS(MObjLocalCompoundOrderDescriptorType, "MObjLocalCompoundOrderDescriptor",
                  &MObjCompoundOrderDescriptorType, sizeof(MObjOrderDescriptor), 0, nullptr, nullptr);
MOBJ_DEFINE_CLASS(MObjReversedOrderDescriptorType, "MObjReversedOrderDescriptor", &MObjOrderDescriptorType,
                  sizeof(MObjOrderDescriptor), MOBJ_TYPE_HEAP, nullptr, kReversed);

MObjOrderDescriptor* MObjOrderDescriptor_new(void) {
  return (MObjOrderDescriptor*)MObj_create(&MObjOrderDescriptorType, 0);
}

// The strings are kept by pointer, so they must outlive the descriptor; literals do. Either may be
// null for its default.
MObjOrderDescriptor* MObjOrderMethodDescriptor_new(const char* keySelector, const char* comparisonSelector) {
  auto* d = (MObjOrderDescriptor*)MObj_create(&MObjOrderMethodDescriptorType, 0);
  if (!d) return nullptr;
  d->keySelector = keySelector;
  d->comparisonSelector = comparisonSelector;
  return d;
}

MObjOrderDescriptor* MObjOrderFunctionDescriptor_new(MObjOrderFunction function, void* context) {
  // Refused here because Function_isBefore calls the pointer without a test.
  if (!function) return nullptr;
  auto* d = (MObjOrderDescriptor*)MObj_create(&MObjOrderFunctionDescriptorType, 0);
  if (!d) return nullptr;
  d->function = function;
  d->context = context;
  return d;
}

MObjOrderDescriptor* MObjCompoundOrderDescriptor_new(MObjList* descriptors) {
  auto* d = (MObjOrderDescriptor*)MObj_create(&MObjCompoundOrderDescriptorType, 0);
  if (!d) return nullptr;
  // The list is shared, not copied, so it should not be changed while the descriptor is in use.
  d->descriptors = (MObjList*)MObj_retain((MObj)descriptors);
  return d;
}

// Unlike the heap constructor this does not test the function, so the caller must pass a real one.
// The memory and the context must both outlast the descriptor.
MObjOrderDescriptor* MObjLocalOrderFunctionDescriptor_init(MObjOrderDescriptor* memory, MObjOrderFunction function,
                                                            void* context) {
  auto* d = (MObjOrderDescriptor*)MObj_initInPlace(&MObjLocalOrderFunctionDescriptorType, memory, 1);
  if (!d) return nullptr;
  d->function = function;
  d->context = context;
  return d;
}

int MObjOrder_isBefore(MObj descriptor, MObj a, MObj b) {
  // A null descriptor means the objects' natural order.
  if (!descriptor) return MObj_send(a, "<", b) == MObj_True;
  return MObj_send(descriptor, "is:before:", a, b) == MObj_True;
}
