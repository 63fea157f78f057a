# korvel_generated_proto(TARGET ALIAS Korvel::Name): a static library of protoc-generated C++ for
# proto/korvel.proto, for tests and benchmarks only (the SDK's own classes never use it). The schema keeps its name
# "proto/korvel.proto"; include it as "proto/korvel.pb.h".
function(korvel_generated_proto target)
  cmake_parse_arguments(arg "" "ALIAS" "" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/generated)
  file(MAKE_DIRECTORY ${out})
  set(schema ${CMAKE_SOURCE_DIR}/proto/korvel.proto)
  add_custom_command(
    OUTPUT ${out}/proto/korvel.pb.cc ${out}/proto/korvel.pb.h
    COMMAND protobuf::protoc --proto_path=${CMAKE_SOURCE_DIR} --cpp_out=${out} ${schema}
    DEPENDS ${schema} protobuf::protoc
    COMMENT "protoc proto/korvel.proto"
    VERBATIM)
  add_library(${target} STATIC ${out}/proto/korvel.pb.cc)
  add_library(${arg_ALIAS} ALIAS ${target})
  target_include_directories(${target} SYSTEM PUBLIC ${out})
  target_link_libraries(${target} PUBLIC protobuf::libprotobuf)
endfunction()
