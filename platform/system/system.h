// Process, user and machine services of the host system.
#pragma once

#include <string>

namespace plat {

// Login name of the user running the program ("unknown" when none is known).
std::string UserName();

// Per-user folder for the log file and crash reports:
// $XDG_STATE_HOME/tarvos, else ~/.local/state/tarvos. Created 0700 on first use.
// VELKOR_STATE_DIR overrides it (tests). Empty when it cannot be created.
std::string StateDirectory();

// A name reduced to the characters [A-Za-z0-9_-], for use in file names.
std::string SafeFileNamePart(const std::string& name);

}  // namespace plat
