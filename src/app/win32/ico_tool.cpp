// Writes the program icon and the tray's "not connected" variant as Windows .ico files for the
// resource compiler. It runs on the build machine, so the Windows program carries the same
// drawings as the Linux icons.
#include <fstream>
#include <iostream>

#include "app/icon.h"

namespace {

bool write_ico(const char* path, pelsor::IconVariant variant) {
  std::ofstream out(path, std::ios::binary);
  const std::string icon = pelsor::ico_file(variant);
  out.write(icon.data(), static_cast<std::streamsize>(icon.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: pelsor-ico-tool <file.ico> <offline.ico>\n";
    return 2;
  }
  return write_ico(argv[1], pelsor::IconVariant::normal) && write_ico(argv[2], pelsor::IconVariant::offline) ? 0 : 1;
}
