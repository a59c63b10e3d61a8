// Stand-in for powershell.exe (Wine's is an empty stub): records how it was started and ends
// with success, running nothing.
#include "standin.h"

int main() {
  pelsor::standin::record_command_line();
  return 0;
}
