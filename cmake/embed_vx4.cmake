# Writes OUT: every VX4 package source of SOURCES (.vx4 files separated by
# '|') as an exported data object named after its file, pointing to the text.
#   cmake -DOUT=file.cpp -DSOURCES="a.vx4|b.vx4" -P embed_vx4.cmake
string(REPLACE "|" ";" SOURCES "${SOURCES}")
set(text "// Generated from vx4packages/*.vx4: the built-in VX4 package sources.\n#include <sf_export.h>\n\nextern \"C\" {\n")
foreach(f IN LISTS SOURCES)
  get_filename_component(name "${f}" NAME_WE)
  file(READ "${f}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND text "static const unsigned char ${name}_text[] = {${bytes}0};\n"
                     "SF_EXPORT extern const char *const ${name};\n"
                     "const char *const ${name} = reinterpret_cast<const char *>(${name}_text);\n")
endforeach()
string(APPEND text "}\n")
# Rewritten only when it changes, so a build that is current stays current.
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
