// Writes the program icon as a Windows .ico file for the resource compiler. It runs on the build
// machine, so the Windows program carries the same drawing as the Linux icons.
#include <fstream>
#include <iostream>

#include "app/icon.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: pelsor-ico-tool <file.ico>\n";
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary);
  const std::string icon = pelsor::ico_file();
  out.write(icon.data(), static_cast<std::streamsize>(icon.size()));
  return out ? 0 : 1;
}
