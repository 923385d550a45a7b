# The portal allow-list is one JSON table shared with the interface's demo service. It is checked
# here, when the build is configured, and copied into the program; its digest in the build flags
# makes a changed table rebuild the gate.
set(portal_allowlist_table ${CMAKE_SOURCE_DIR}/config/portal-allowlist.json)
file(READ ${portal_allowlist_table} portal_allowlist_text)
foreach(member refusal characters segment_classes paths open_ended)
  string(JSON portal_allowlist_member ERROR_VARIABLE portal_allowlist_error TYPE "${portal_allowlist_text}" ${member})
  if(portal_allowlist_error)
    message(FATAL_ERROR "${portal_allowlist_table}: ${portal_allowlist_error}")
  endif()
endforeach()
vorn_embed_file(${CMAKE_SOURCE_DIR}/src/account/portal_allowlist.cpp ${portal_allowlist_table} VORN_PORTAL_ALLOWLIST)
