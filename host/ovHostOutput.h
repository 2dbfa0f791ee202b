// The host's lines on standard output, each "ovhost: " and the text.
#ifndef OV_HOST_OVHOSTOUTPUT_H_
#define OV_HOST_OVHOSTOUTPUT_H_

#include <string>

// aFormat holds at most one %s, replaced by aArg. Any thread.
void ovHostSay(const char* aFormat, const std::string& aArg = std::string());

#endif  // OV_HOST_OVHOSTOUTPUT_H_
