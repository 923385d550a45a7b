#pragma once
// Files copied into the program when it is built (see cmake/VornEmbed.cmake). Use once per file,
// at namespace scope in one source: VORN_EMBED_FILE(my_symbol, MY_FILE_PATH_MACRO), then read it
// with VORN_EMBEDDED_TEXT(my_symbol).
#include <string_view>

#define VORN_EMBED_FILE(symbol, path)                                                                  \
  asm(".pushsection .rodata\n.balign 16\n" #symbol "_begin:\n.incbin \"" path "\"\n" #symbol "_end:\n" \
      ".popsection\n");                                                                                \
  extern "C" const char symbol##_begin[];                                                              \
  extern "C" const char symbol##_end[]

#define VORN_EMBEDDED_TEXT(symbol) std::string_view(symbol##_begin, static_cast<std::size_t>(symbol##_end - symbol##_begin))
