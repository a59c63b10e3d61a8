// pelsor-icon-tool <folder>: writes the program icon as an icon theme tree, at build time, for the
// launcher that `cmake --install` puts in place.
#include <iostream>

#include "app/gtk/icon_files.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: pelsor-icon-tool <folder>\n";
    return 2;
  }
  if (auto written = pelsor::write_icon_theme(argv[1]); !written) {
    std::cerr << "pelsor-icon-tool: " << written.error() << "\n";
    return 1;
  }
  return 0;
}
