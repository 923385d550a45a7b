# The engine's page scripts are plain JavaScript files copied into the program.
foreach(script common snapshot submission_record act read press_guard clearing pictures file_input_lookup form_chain)
  string(TOUPPER ${script} upper)
  vorn_embed_file(${CMAKE_SOURCE_DIR}/src/engine/page_scripts.cpp
    ${CMAKE_SOURCE_DIR}/src/engine/scripts/${script}.js VORN_PAGE_SCRIPT_${upper})
endforeach()
