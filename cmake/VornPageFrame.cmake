# The page-frame document is kept as a plain HTML file (the interface imports the same file as
# text) and copied into the program; its digest in the build flags makes a changed file rebuild.
set(page_frame_document ${CMAKE_SOURCE_DIR}/config/page-frame.html)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${page_frame_document})
file(SHA256 ${page_frame_document} page_frame_digest)
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/app/page_frame_document.cpp PROPERTIES
  OBJECT_DEPENDS ${page_frame_document}
  COMPILE_DEFINITIONS "VORN_PAGE_FRAME=\"${page_frame_document}\";VORN_PAGE_FRAME_DIGEST=${page_frame_digest}")
