#include "ovModuleTable.h"

// The component rows join this table as their classes are built.
static const nsModuleInfo kModuleInfo = {NS_MODULEINFO_VERSION, "ovOvelandiModule", nullptr, 0, nullptr, nullptr};

const nsModuleInfo* OV_GetModuleInfo() { return &kModuleInfo; }
