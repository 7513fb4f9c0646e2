// Main window, message boxes and dialogs.
#pragma once

#include <string>

namespace plat {

// A modal message box with one OK button. Without a display the text goes to
// standard error and the call returns at once.
void ShowMessageBox(const std::string& caption, const std::string& text);

}  // namespace plat
