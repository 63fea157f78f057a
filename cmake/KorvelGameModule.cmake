# korvel_add_game_module(NAME SOURCES file... PACKAGE_SOURCE dir PREFAB file
#                        [CODE_ASSET name] [AOT_METADATA name...] [LINKS target...])
#
# Builds the hot-update game module NAME (a shared object loaded by the launcher) and, as the
# target NAME_package_source (part of `all`), lays out the source folder of its content package,
# ready for `korvel-pack build --source dir`:
#
#   dir/Code/<CODE_ASSET>.bytes      the module (default code asset "Korvel.Game.dll", the name
#                                    the shell's start scene loads: LoadDll.HotDllName)
#   dir/Code/<assembly>.bytes        one ahead-of-time metadata file per AOT_METADATA name
#                                    (default mscorlib.dll System.dll System.Core.dll, the
#                                    launcher's default list), written by `korvel-pack aot-metadata`
#   dir/Prefabs/GameEntry.prefab     PREFAB: the template the launcher instantiates
#                                    ("Assets/AssetPack/Prefabs/GameEntry")
#
# The module links Korvel::Engine, Korvel::HotUpdate, Korvel::HotUpdateEngine, Korvel::Sdk,
# Korvel::Client and Korvel::Common, plus LINKS. A relative PACKAGE_SOURCE is taken in the current
# build folder, a relative PREFAB in the current source folder. The same call works inside the
# Korvel build and in a project of its own after find_package(Korvel CONFIG).
function(korvel_add_game_module name)
  cmake_parse_arguments(arg "" "PACKAGE_SOURCE;PREFAB;CODE_ASSET" "SOURCES;AOT_METADATA;LINKS" ${ARGN})
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "korvel_add_game_module(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  foreach(required SOURCES PACKAGE_SOURCE PREFAB)
    if(NOT arg_${required})
      message(FATAL_ERROR "korvel_add_game_module(${name}) needs ${required}")
    endif()
  endforeach()
  if(NOT arg_CODE_ASSET)
    set(arg_CODE_ASSET Korvel.Game.dll)
  endif()
  if(NOT DEFINED arg_AOT_METADATA AND NOT "AOT_METADATA" IN_LIST arg_KEYWORDS_MISSING_VALUES)
    set(arg_AOT_METADATA mscorlib.dll System.dll System.Core.dll)
  endif()
  cmake_path(ABSOLUTE_PATH arg_PACKAGE_SOURCE BASE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} NORMALIZE OUTPUT_VARIABLE source)
  cmake_path(ABSOLUTE_PATH arg_PREFAB BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE OUTPUT_VARIABLE prefab)

  add_library(${name} MODULE ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE Korvel::Engine Korvel::HotUpdate Korvel::HotUpdateEngine Korvel::Sdk
    Korvel::Client Korvel::Common ${arg_LINKS})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".so")

  set(outputs ${source}/Code/${arg_CODE_ASSET}.bytes ${source}/Prefabs/GameEntry.prefab)
  set(commands
    COMMAND ${CMAKE_COMMAND} -E make_directory ${source}/Code ${source}/Prefabs
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${name}> ${source}/Code/${arg_CODE_ASSET}.bytes
    COMMAND ${CMAKE_COMMAND} -E copy ${prefab} ${source}/Prefabs/GameEntry.prefab)
  foreach(assembly IN LISTS arg_AOT_METADATA)
    list(APPEND outputs ${source}/Code/${assembly}.bytes)
    list(APPEND commands
      COMMAND $<TARGET_FILE:Korvel::Pack> aot-metadata --assembly ${assembly} --output ${source}/Code/${assembly}.bytes)
  endforeach()
  add_custom_command(OUTPUT ${outputs}
    ${commands}
    DEPENDS ${name} $<TARGET_FILE:Korvel::Pack> ${prefab}
    COMMENT "Laying out the content package source of ${name} in ${source}"
    VERBATIM)
  add_custom_target(${name}_package_source ALL DEPENDS ${outputs})
  # Inside the Korvel build korvel-pack is built first.
  get_target_property(pack Korvel::Pack ALIASED_TARGET)
  if(pack)
    add_dependencies(${name}_package_source ${pack})
  endif()
endfunction()
