// Lines of the console front end on standard output, one write each, so
// lines of several threads never interleave.
#ifndef OV_HOST_CONSOLE_OVCONSOLEOUTPUT_H_
#define OV_HOST_CONSOLE_OVCONSOLEOUTPUT_H_

#include <string>

void ovConsoleSay(const std::string& aLine);

#endif  // OV_HOST_CONSOLE_OVCONSOLEOUTPUT_H_
