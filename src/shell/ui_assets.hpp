#pragma once
// The application's page bundle (ui/dist), packed at build time into library quor_ui_assets.
#include "shell/assets.hpp"

namespace quor::shell {

const AssetTable& ui_assets();

}  // namespace quor::shell
