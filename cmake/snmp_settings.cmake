# The SNMP agent's build settings: the enterprise number of its subtree (the
# documentation number unless a build gives its own), the contact text and the
# two communities that stand until the configuration names its own.
set(VOIP_SNMP_ENTERPRISE "32473" CACHE STRING "enterprise number of the SNMP agent's subtree")
set(VOIP_SNMP_CONTACT "admin@example.com" CACHE STRING "contact text of the SNMP agent")
set(VOIP_SNMP_READ_COMMUNITY "morvex" CACHE STRING "read community until the configuration sets one")
set(VOIP_SNMP_WRITE_COMMUNITY "quendor" CACHE STRING "write community until the configuration sets one")
if(NOT VOIP_SNMP_ENTERPRISE MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "VOIP_SNMP_ENTERPRISE must be a positive number")
endif()
foreach(_t VOIP_SNMP_CONTACT VOIP_SNMP_READ_COMMUNITY VOIP_SNMP_WRITE_COMMUNITY)
  if(${_t} MATCHES "[\"\\\\]")
    message(FATAL_ERROR "${_t} may not hold quotes or backslashes")
  endif()
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/generated/iNet/snmp_settings.h.new
  "// Generated from the build settings (cmake/snmp_settings.cmake).\n#pragma once\n#include <cstdint>\n"
  "inline constexpr std::uint32_t kSnmpEnterprise = ${VOIP_SNMP_ENTERPRISE}u;\n"
  "inline constexpr char kSnmpEnterpriseText[] = \"${VOIP_SNMP_ENTERPRISE}\";\n"
  "inline constexpr char kSnmpContact[] = \"${VOIP_SNMP_CONTACT}\";\n"
  "inline constexpr char kSnmpReadCommunity[] = \"${VOIP_SNMP_READ_COMMUNITY}\";\n"
  "inline constexpr char kSnmpWriteCommunity[] = \"${VOIP_SNMP_WRITE_COMMUNITY}\";\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_BINARY_DIR}/generated/iNet/snmp_settings.h.new
                        ${CMAKE_BINARY_DIR}/generated/iNet/snmp_settings.h)
