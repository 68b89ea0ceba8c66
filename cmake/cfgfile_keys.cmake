# generated/RTOS/cfg_keys.h from cmake/cfgfile_keys.txt: the decoding of
# provisioned configuration files and tools/cfgfile include the same settings.
set(_cfgk ${CMAKE_SOURCE_DIR}/cmake/cfgfile_keys.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_cfgk})
file(STRINGS ${_cfgk} _cfgk_lines REGEX "^cfg[A-Za-z]+=")
foreach(_l IN LISTS _cfgk_lines)
  string(REGEX MATCH "^(cfg[A-Za-z]+)=(.*)$" _m "${_l}")
  set(CFGK_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
endforeach()
foreach(_n cfgKeyMap cfgKeyMask)
  if(NOT CFGK_${_n} MATCHES "^[0-9a-fA-F]+$")
    message(FATAL_ERROR "cmake/cfgfile_keys.txt: ${_n} must be 16 hex bytes")
  endif()
  string(LENGTH "${CFGK_${_n}}" _len)
  if(NOT _len EQUAL 32)
    message(FATAL_ERROR "cmake/cfgfile_keys.txt: ${_n} must be 16 hex bytes")
  endif()
  string(REGEX REPLACE "([0-9a-fA-F][0-9a-fA-F])" "0x\\1, " CFGK_${_n}_bytes "${CFGK_${_n}}")
endforeach()
if(NOT CFGK_cfgKeyMod MATCHES "^[0-9a-fA-F]+$")
  message(FATAL_ERROR "cmake/cfgfile_keys.txt: cfgKeyMod must be hex")
endif()
foreach(_n cfgIvA cfgIvB)
  string(LENGTH "${CFGK_${_n}}" _len)
  if(NOT _len EQUAL 16 OR CFGK_${_n} MATCHES "[\"\\\\]")
    message(FATAL_ERROR "cmake/cfgfile_keys.txt: ${_n} must be 16 characters without quotes or backslashes")
  endif()
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/generated/RTOS/cfg_keys.h.new
  "// Generated from cmake/cfgfile_keys.txt.\n#pragma once\n#include <cstdint>\n"
  "inline constexpr std::uint8_t kCfgKeyMap[16] = {${CFGK_cfgKeyMap_bytes}};\n"
  "inline constexpr std::uint8_t kCfgKeyMask[16] = {${CFGK_cfgKeyMask_bytes}};\n"
  "inline constexpr std::uint32_t kCfgKeyMod = 0x${CFGK_cfgKeyMod}u;\n"
  "inline constexpr char kCfgIvA[] = \"${CFGK_cfgIvA}\";\n"
  "inline constexpr char kCfgIvB[] = \"${CFGK_cfgIvB}\";\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_BINARY_DIR}/generated/RTOS/cfg_keys.h.new
                        ${CMAKE_BINARY_DIR}/generated/RTOS/cfg_keys.h)
