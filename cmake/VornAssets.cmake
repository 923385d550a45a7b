# Embeds a folder of interface files into a static library: vorn_embed_assets(<target> <folder>
# <accessor>) gives `const vorn::AssetTable& vorn::<accessor>()`. The folder is read at build time,
# every build, so files produced by an earlier build step are picked up.
add_executable(vorn_embed_assets ${CMAKE_SOURCE_DIR}/cmake/embed_assets.cpp)
target_link_libraries(vorn_embed_assets PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)
target_compile_options(vorn_embed_assets PRIVATE -O2)

function(vorn_embed_assets target folder accessor)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target})
  add_custom_target(${target}_generate
    COMMAND vorn_embed_assets ${folder} ${out} ${accessor}
    BYPRODUCTS ${out}/assets.S ${out}/assets_table.cpp
    COMMENT "Embedding ${folder}"
    VERBATIM)
  add_library(${target} STATIC ${out}/assets.S ${out}/assets_table.cpp)
  add_dependencies(${target} ${target}_generate)
  target_link_libraries(${target} PUBLIC vorn)
endfunction()

# The interface's build becomes the executable's asset table.
# ui/ is added after this file is read.
vorn_embed_assets(vorn_ui_assets ${CMAKE_BINARY_DIR}/ui-dist embedded_assets)
target_link_libraries(vorn-desktop PRIVATE vorn_ui_assets)
vorn_depend_later(vorn_ui_assets_generate ui_dist)

# The window's content policy is one line in config/main-window-csp.txt, embedded as a constant.
set(csp_file ${CMAKE_SOURCE_DIR}/config/main-window-csp.txt)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/config)
if(EXISTS ${csp_file})
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${csp_file})
  file(READ ${csp_file} VORN_MAIN_WINDOW_CSP)
  string(STRIP "${VORN_MAIN_WINDOW_CSP}" VORN_MAIN_WINDOW_CSP)
else()
  message(WARNING "config/main-window-csp.txt is missing: the window gets a policy that allows nothing")
  set(VORN_MAIN_WINDOW_CSP "default-src 'none'")
endif()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/config/main_window_csp.hpp
  CONTENT "#pragma once\n// Generated from config/main-window-csp.txt; do not edit.\n#include <string_view>\n\nnamespace vorn::config {\n\ninline constexpr std::string_view main_window_csp = R\"csp(@VORN_MAIN_WINDOW_CSP@)csp\";\n\n}  // namespace vorn::config\n"
  @ONLY)
target_include_directories(vorn PUBLIC ${CMAKE_BINARY_DIR}/generated)
