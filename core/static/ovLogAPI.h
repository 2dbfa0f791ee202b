// What the library itself (not its users) may ask of the exported logging
// functions beyond ovLog.h.
#ifndef OV_CORE_STATIC_OVLOGAPI_H_
#define OV_CORE_STATIC_OVLOGAPI_H_

// Writes the lines the logging service still gathers (see
// ovLoggingService.h), for readers that need the file complete now.
void OV_LogFlushPending();

#endif  // OV_CORE_STATIC_OVLOGAPI_H_
