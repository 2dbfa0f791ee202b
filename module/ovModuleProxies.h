// The forwarding classes of the system's proxied interfaces, named in one
// table so that a static link keeps them all (see nsProxyDecl.h).
// Registered by the module's constructor and dropped by its destructor;
// a program that uses the system's code without the module registers them
// itself. Any thread; registering again changes nothing.
#ifndef OV_MODULE_OVMODULEPROXIES_H_
#define OV_MODULE_OVMODULEPROXIES_H_

void OV_RegisterModuleProxies();
void OV_UnregisterModuleProxies();

#endif  // OV_MODULE_OVMODULEPROXIES_H_
