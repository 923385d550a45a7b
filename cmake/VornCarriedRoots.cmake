# The public roots the HTTP client trusts: Debian's copy of the Mozilla list, without the
# authorities added locally to this machine. Joined into one PEM file embedded in the library.
set(carried_roots_dir /usr/share/ca-certificates/mozilla)
file(GLOB carried_roots_files CONFIGURE_DEPENDS ${carried_roots_dir}/*.crt)
if(NOT carried_roots_files)
  message(FATAL_ERROR "no public roots in ${carried_roots_dir} (package ca-certificates)")
endif()
list(SORT carried_roots_files)
set(carried_roots_text "")
foreach(root ${carried_roots_files})
  file(READ ${root} root_text)
  string(APPEND carried_roots_text "${root_text}\n")
endforeach()
set(carried_roots_pem ${CMAKE_BINARY_DIR}/generated/carried_roots.pem)
file(CONFIGURE OUTPUT ${carried_roots_pem} CONTENT "${carried_roots_text}" @ONLY)
file(SHA256 ${carried_roots_pem} carried_roots_digest)
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/net/carried_roots.cpp PROPERTIES
  OBJECT_DEPENDS ${carried_roots_pem}
  COMPILE_DEFINITIONS "VORN_CARRIED_ROOTS=\"${carried_roots_pem}\";VORN_CARRIED_ROOTS_DIGEST=${carried_roots_digest}")
