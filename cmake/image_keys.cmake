# generated/RTOS/img_keys.h from cmake/image_keys.txt: the program's image
# checks and tools/mkimage include the same constants.
file(STRINGS ${CMAKE_SOURCE_DIR}/cmake/image_keys.txt _img_lines REGEX "^[A-Za-z]+=[0-9a-fA-F]+$")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/image_keys.txt)
foreach(_l IN LISTS _img_lines)
  string(REGEX MATCH "^([A-Za-z]+)=([0-9a-fA-F]+)$" _m "${_l}")
  set(_name ${CMAKE_MATCH_1})
  string(REGEX REPLACE "([0-9a-fA-F][0-9a-fA-F])" "0x\\1, " _bytes "${CMAKE_MATCH_2}")
  set(IMG_KEY_${_name} "${_bytes}")
endforeach()
if(NOT IMG_KEY_fileHeadCheck OR NOT IMG_KEY_fileCheck)
  message(FATAL_ERROR "cmake/image_keys.txt must give fileHeadCheck and fileCheck")
endif()
file(WRITE ${CMAKE_BINARY_DIR}/generated/RTOS/img_keys.h.new
  "// Generated from cmake/image_keys.txt.\n#pragma once\n#include <cstdint>\n"
  "inline constexpr std::uint8_t kFileHeadCheck[4] = {${IMG_KEY_fileHeadCheck}};\n"
  "inline constexpr std::uint8_t kFileCheck[16] = {${IMG_KEY_fileCheck}};\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_BINARY_DIR}/generated/RTOS/img_keys.h.new
                        ${CMAKE_BINARY_DIR}/generated/RTOS/img_keys.h)
