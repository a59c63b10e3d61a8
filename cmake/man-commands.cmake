# Writes a manual page from its template, with the command list taken from `pelsor-cmd --help`, so
# that the manual lists exactly the commands of the command table.
# Variables: PELSOR_CMD (the built program), TEMPLATE, OUTPUT, PELSOR_VERSION.
execute_process(COMMAND ${PELSOR_CMD} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "pelsor-cmd --help failed: ${status}")
endif()
string(FIND "${help}" "commands:\n" start)
string(SUBSTRING "${help}" ${start} -1 listing)
string(REPLACE "commands:\n" "" listing "${listing}")
string(REPLACE "\\" "\\e" listing "${listing}")
string(REGEX REPLACE "  ([a-z_]+\\.[a-z_]+)([^\n]*)\n      ([^\n]*)\n" ".TP\n.B \\1\n\\2\n.br\n\\3\n" PELSOR_COMMANDS "${listing}")
# A text line that begins with an apostrophe would be read as a request: \& keeps it text.
string(REGEX REPLACE "\n '([^\n]*)'\n" "\n\\\\&'\\1'\n" PELSOR_COMMANDS "${PELSOR_COMMANDS}")
string(REGEX REPLACE "\n\n" "\n" PELSOR_COMMANDS "${PELSOR_COMMANDS}")
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
