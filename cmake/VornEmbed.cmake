# vorn_embed_file(<source.cpp> <file> <NAME>): the source copies <file> into the program with
# VORN_EMBED_FILE (core/embedded_file.hpp). NAME is defined as the file's path, and NAME_DIGEST
# as its digest, so a changed file always rebuilds the object. A changed file also reconfigures:
# a digest left from the last configure would let the compiler cache hand back the old object.
# One source may embed several files.
function(vorn_embed_file source file name)
  file(SHA256 ${file} digest)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  set_property(SOURCE ${source} APPEND PROPERTY OBJECT_DEPENDS ${file})
  set_property(SOURCE ${source} APPEND PROPERTY COMPILE_DEFINITIONS "${name}=\"${file}\"" "${name}_DIGEST=${digest}")
endfunction()
