# Cases of qz_patch_area (cmake -P, with TOOL and WORK set): the value is
# written after the marker and the rest of the area zeroed; an area written
# before is written again; a value too long, a missing or a doubled marker is
# refused and leaves the file as it was.
file(MAKE_DIRECTORY ${WORK})
set(image ${WORK}/image.bin)

function(expect_hex what expected)
  file(READ ${image} hex HEX)
  if(NOT hex STREQUAL expected)
    message(FATAL_ERROR "${what}: got ${hex}, expected ${expected}")
  endif()
endfunction()
function(hex_of text out)
  string(HEX "${text}" h)
  set(${out} ${h} PARENT_SCOPE)
endfunction()
function(run_tool value expect_rc)
  execute_process(COMMAND ${TOOL} ${image} "AREA=" 16 "${value}" RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(expect_rc EQUAL 0 AND NOT rc EQUAL 0)
    message(FATAL_ERROR "writing [${value}] failed (${rc})")
  elseif(NOT expect_rc EQUAL 0 AND rc EQUAL 0)
    message(FATAL_ERROR "writing [${value}] was accepted")
  endif()
endfunction()

# Head, a 16-byte area ("AREA=" and 11 bytes of room: 10 of text and a NUL), tail.
file(WRITE ${image} "head-AREA=0..........tail")
hex_of("head-AREA=" head)
hex_of("tail" tail)

run_tool("0/opt/q" 0)
hex_of("0/opt/q" v)
expect_hex("first write" "${head}${v}00000000${tail}")

run_tool("0/b" 0)
hex_of("0/b" v)
expect_hex("second write" "${head}${v}0000000000000000${tail}")

# Refusals leave the bytes as they were.
run_tool("0123456789a" 1)
run_tool("0/way/too/long" 1)
expect_hex("after refusals" "${head}${v}0000000000000000${tail}")

# A value that fills the room but for its NUL.
run_tool("0123456789" 0)
hex_of("0123456789" v)
expect_hex("full write" "${head}${v}00${tail}")

file(WRITE ${image} "no marker here at all, none")
run_tool("0/x" 1)
file(WRITE ${image} "AREA=0.........AREA=0.........")
run_tool("0/x" 1)
file(READ ${image} text)
if(NOT text STREQUAL "AREA=0.........AREA=0.........")
  message(FATAL_ERROR "a doubled marker changed the file")
endif()
message(STATUS "patch area cases passed")
