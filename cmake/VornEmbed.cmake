# vorn_embed_file(<source.cpp> <file> <NAME>): the source copies <file> into the program with
# VORN_EMBED_FILE (core/embedded_file.hpp). NAME is defined as the file's path, and NAME_DIGEST
# as its digest, so a changed file always rebuilds the object.
function(vorn_embed_file source file name)
  file(SHA256 ${file} digest)
  set_source_files_properties(${source} PROPERTIES
    OBJECT_DEPENDS ${file}
    COMPILE_DEFINITIONS "${name}=\"${file}\";${name}_DIGEST=${digest}")
endfunction()
