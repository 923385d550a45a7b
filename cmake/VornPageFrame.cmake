# The page-frame document is kept as a plain HTML file (the interface imports the same file as
# text) and copied into the program; its digest in the build flags makes a changed file rebuild.
set(page_frame_document ${CMAKE_SOURCE_DIR}/config/page-frame.html)
vorn_embed_file(${CMAKE_SOURCE_DIR}/src/app/page_frame_document.cpp ${page_frame_document} VORN_PAGE_FRAME)
