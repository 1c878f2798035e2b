// Where the program keeps its files: the profile folder $XDG_DATA_HOME/olm-telephone (default
// ~/.local/share/olm-telephone), private to the user (mode 0700). The settings file inside it is
// named after the program file: <profile folder>/<program file name>.set.
#pragma once

#include <filesystem>
#include <string>

namespace olm {

// The profile folder (not created). An override set with set_profile_folder wins over the
// environment. Empty when no home folder can be found.
std::filesystem::path profile_folder();
// Overrides the profile folder (tests, the headless peer); an empty path removes the override.
void set_profile_folder(const std::filesystem::path& folder);

// Creates `folder` (and missing parents) with mode 0700, or tightens an existing folder that is
// open to group or others to 0700. False when it cannot be created or is not a folder.
bool ensure_private_folder(const std::filesystem::path& folder);

// The program file name: the last component of the path given to set_program_path (argv[0]), or
// of /proc/self/exe when none was given; "olm-telephone" when neither can be read.
std::string program_file_name();
// Records the program's path (argv[0]); an empty string removes it.
void set_program_path(const std::string& argv0);

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
// Empty when no home folder can be found.
std::filesystem::path user_config_folder();

// The absolute path of the running program's file (/proc/self/exe, without the " (deleted)" mark
// the kernel adds after the file was replaced); empty when it cannot be read.
std::filesystem::path running_program_path();

// <profile folder>/<program file name>.set
std::filesystem::path settings_file_path();

}  // namespace olm
