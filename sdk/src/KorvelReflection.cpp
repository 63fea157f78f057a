/*
 * Builds the protobuf schema of the message envelope and its value wrappers in code and hands it
 * out in two forms: a live descriptor and the serialized file proto. BuildSchema assembles the
 * definition, and Schema serializes that same proto and builds it in a pool of its own, so the two
 * forms describe the same fields. Both accessors read one Schema object, created on the first call
 * to either of them.
 */
#include "korvel/sdk/KorvelReflection.h"

#include <string>

#include <google/protobuf/descriptor.pb.h>

namespace Korvel::Sdk {

namespace {

using google::protobuf::DescriptorProto;
using google::protobuf::FieldDescriptorProto;
using google::protobuf::FileDescriptorProto;

FieldDescriptorProto* AddField(DescriptorProto* message, const std::string& name, int number,
                               FieldDescriptorProto::Type type, FieldDescriptorProto::Label label) {
  FieldDescriptorProto* field = message->add_field();
  field->set_name(name);
  field->set_number(number);
  field->set_label(label);
  field->set_type(type);
  return field;
}

FileDescriptorProto BuildSchema() {
  FileDescriptorProto file;
  file.set_name("proto/korvel.proto");
  file.set_package("korvel.Sdk");
  file.set_syntax("proto3");

  DescriptorProto* envelope = file.add_message_type();
  envelope->set_name("ExternalMessage");
  // The only envelope field outside a oneof: in proto3 it therefore has no presence, and an unset
  // value reads the same as 0.
  AddField(envelope, "cmd_code", 1, FieldDescriptorProto::TYPE_INT32, FieldDescriptorProto::LABEL_OPTIONAL);
  struct Optional {
    const char* name;
    int number;
    FieldDescriptorProto::Type type;
  };
  const Optional optionals[] = {
      {"protocol_switch", 2, FieldDescriptorProto::TYPE_INT32},
      {"cmd_merge", 3, FieldDescriptorProto::TYPE_INT32},
      {"response_status", 4, FieldDescriptorProto::TYPE_SINT32},
      {"valid_msg", 5, FieldDescriptorProto::TYPE_STRING},
      {"data", 6, FieldDescriptorProto::TYPE_BYTES},
      {"msg_id", 7, FieldDescriptorProto::TYPE_INT32},
  };
  // A proto3 optional field must sit alone in a synthetic oneof. The indices follow the array
  // order, so protocol_switch gets 0 and msg_id gets 5.
  int oneof = 0;
  for (const Optional& optional : optionals) {
    FieldDescriptorProto* field =
        AddField(envelope, optional.name, optional.number, optional.type, FieldDescriptorProto::LABEL_OPTIONAL);
    field->set_oneof_index(oneof++);
    field->set_proto3_optional(true);
  }
  // Declarations are added in the same array order as the indices above, since a oneof index is a
  // position in this list: data has index 4, and the fifth declaration is "_data".
  for (const Optional& optional : optionals) envelope->add_oneof_decl()->set_name(std::string("_") + optional.name);

  struct Value {
    const char* name;
    FieldDescriptorProto::Type type;
    bool repeated;
  };
  const Value values[] = {
      {"IntValue", FieldDescriptorProto::TYPE_SINT32, false},
      {"IntValueList", FieldDescriptorProto::TYPE_SINT32, true},
      {"LongValue", FieldDescriptorProto::TYPE_SINT64, false},
      {"LongValueList", FieldDescriptorProto::TYPE_SINT64, true},
      {"StringValue", FieldDescriptorProto::TYPE_STRING, false},
      {"StringValueList", FieldDescriptorProto::TYPE_STRING, true},
      {"BoolValue", FieldDescriptorProto::TYPE_BOOL, false},
      {"BoolValueList", FieldDescriptorProto::TYPE_BOOL, true},
      {"ByteValueList", FieldDescriptorProto::TYPE_BYTES, true},
  };
  for (const Value& value : values) {
    DescriptorProto* message = file.add_message_type();
    message->set_name(value.name);
    AddField(message, value.repeated ? "values" : "value", 1, value.type,
             value.repeated ? FieldDescriptorProto::LABEL_REPEATED : FieldDescriptorProto::LABEL_OPTIONAL);
  }
  return file;
}

struct Schema {
  std::string serialized;
  // Owns the descriptor that `file` points to, so that pointer is good only as long as this object
  // lives.
  google::protobuf::DescriptorPool pool;
  const google::protobuf::FileDescriptor* file = nullptr;

  Schema() {
    const FileDescriptorProto proto = BuildSchema();
    serialized = proto.SerializeAsString();
    // BuildFile returns null when the definition is invalid, for example when a field names a
    // oneof index that has no declaration.
    file = pool.BuildFile(proto);
  }
};

const Schema& TheSchema() {
  // A function-local static is initialized once even when several threads make the first call
  // together.
  static const Schema schema;
  return schema;
}

}  // namespace

const google::protobuf::FileDescriptor* KorvelReflection::Descriptor() { return TheSchema().file; }

const std::string& KorvelReflection::SerializedDescriptor() { return TheSchema().serialized; }

}  // namespace Korvel::Sdk
