#pragma once
// The desktop's autostart entry: an XDG autostart file "isopow.desktop" under
// $XDG_CONFIG_HOME/autostart (default ~/.config/autostart). Its presence means
// the program is installed for automatic start.
#include <string>

namespace isopow::platform {

// Full path of the autostart entry file.
std::string AutostartEntryPath();

// True when the autostart entry exists.
bool AutostartEntryExists();

enum class AutostartResult { Done, CannotCreateFolder, CannotWriteEntry };

// Writes the entry so that the desktop starts `program` with the working
// directory switch "-w" `workdir` at login. Arguments are quoted for the
// Exec key of the desktop entry format.
AutostartResult CreateAutostartEntry(const std::string& program, const std::string& workdir);

// Deletes the entry; false when it exists and cannot be deleted.
bool RemoveAutostartEntry();

// The Exec value for `program -w workdir`, quoted per the desktop entry rules.
std::string AutostartExecLine(const std::string& program, const std::string& workdir);

}  // namespace isopow::platform
