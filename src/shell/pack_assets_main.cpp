// quor_pack_assets <bundle-dir> <output.cpp> <function-name>: packs the built page bundle into a
// C++ asset table (build step).
#include <fstream>
#include <iostream>

#include "shell/asset_pack.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: quor_pack_assets <bundle-dir> <output.cpp> <function-name>\n";
    return 2;
  }
  auto assets = quor::shell::pack_directory(argv[1]);
  if (!assets) {
    std::cerr << "[quor_pack_assets] " << assets.error() << "\n";
    return 1;
  }
  std::string source = quor::shell::table_source(*assets, argv[3]);
  std::string tmp = std::string(argv[2]) + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << source;
    if (!out) {
      std::cerr << "[quor_pack_assets] cannot write " << tmp << "\n";
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), argv[2]) != 0) {
    std::cerr << "[quor_pack_assets] cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
