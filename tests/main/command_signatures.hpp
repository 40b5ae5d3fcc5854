#pragma once
// The signature every command must be registered with: name, mode and parameters in declared
// order. JSON parameters carry their lowerCamel key; injected values carry an empty key.
#include <string>
#include <vector>

namespace quor::testdata {

struct ExpectedParam {
  std::string key;
  std::string type;
  bool optional;
};

struct ExpectedCommand {
  std::string name;
  char mode;  // 'S' synchronous, 'A' asynchronous
  std::vector<ExpectedParam> params;
};

const std::vector<ExpectedCommand>& expected_commands();

}  // namespace quor::testdata
