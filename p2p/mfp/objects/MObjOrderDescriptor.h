// Order descriptors: objects answering is:before:. The plain one uses the
// objects' own <; the method one compares keys (key selector, default
// yourself) with a comparison selector (default <); the function one calls
// a function with a context; the compound one asks its descriptors in turn
// until one decides; the reversed one swaps its operands.
// Threads: immutable after creation.
#ifndef OV_P2P_MFP_OBJECTS_MOBJORDERDESCRIPTOR_H_
#define OV_P2P_MFP_OBJECTS_MOBJORDERDESCRIPTOR_H_

#include "p2p/mfp/objects/MObjBase.h"

extern MObjType MObjOrderDescriptorType;
extern MObjType MObjLocalOrderDescriptorType;
extern MObjType MObjOrderMethodDescriptorType;
extern MObjType MObjLocalOrderMethodDescriptorType;
extern MObjType MObjOrderFunctionDescriptorType;
extern MObjType MObjLocalOrderFunctionDescriptorType;
extern MObjType MObjCompoundOrderDescriptorType;
extern MObjType MObjLocalCompoundOrderDescriptorType;
extern MObjType MObjReversedOrderDescriptorType;

// Answers non-zero when a comes before b.
typedef int (*MObjOrderFunction)(MObj a, MObj b, void* context);

struct MObjList;
struct MObjOrderDescriptor {
  MObjBase base;
  const char* keySelector;
  const char* comparisonSelector;
  MObjOrderFunction function;
  void* context;
  MObjList* descriptors;  // compound: retained
  MObj wrapped;           // reversed: retained
};

MObjOrderDescriptor* MObjOrderDescriptor_new(void);
MObjOrderDescriptor* MObjOrderMethodDescriptor_new(const char* keySelector, const char* comparisonSelector);
MObjOrderDescriptor* MObjOrderFunctionDescriptor_new(MObjOrderFunction function, void* context);
// Asks the descriptors of the list in turn.
MObjOrderDescriptor* MObjCompoundOrderDescriptor_new(MObjList* descriptors);
MObjOrderDescriptor* MObjLocalOrderFunctionDescriptor_init(MObjOrderDescriptor* memory, MObjOrderFunction function,
                                                            void* context);
// is:before: as a C answer.
int MObjOrder_isBefore(MObj descriptor, MObj a, MObj b);

#endif  // OV_P2P_MFP_OBJECTS_MOBJORDERDESCRIPTOR_H_
