# winplat_add_resources(<target> <script.wrc>): compiles a resource script with the build's
# resource compiler (wrc) and links the resources into <target>, where that module's
# HINSTANCE finds them. The target must link winplat (the generated source registers the
# resources with it).
function(winplat_add_resources target script)
  get_filename_component(script_path ${script} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(script_name ${script} NAME_WE)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${target}_${script_name}_resources.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND wrc ${script_path} ${output}
    DEPENDS wrc ${script_path}
    COMMENT "Compiling resources ${script}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
