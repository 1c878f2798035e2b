// Whether a received file may be handed to the desktop's default application: a file that would
// run code when opened (executable bit, a program or script by its content or name, a desktop
// entry) is only shown in its folder.
#pragma once

#include <filesystem>
#include <string>

namespace olm {

// Empty when the file may be opened; else the reason it is only shown in its folder.
std::string code_reason(const std::filesystem::path& file);

}  // namespace olm
