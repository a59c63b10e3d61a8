// pelsor-manager: the settings manager's entry.
#include "app/gtk/shell.h"

int main(int argc, char** argv) { return pelsor::run_manager(argc, argv); }
