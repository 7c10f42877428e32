/*
 * Writes, finds and deletes the desktop entry that starts the program at login. The entry's path
 * comes from the user's configuration folder and is empty without one. The command line passes
 * through two layers, argument quoting and then key file escaping, and their order matters.
 */
#include "platform/autostart.h"

#include "platform/files.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

namespace isopow::platform {
namespace {

// The folder of the desktop's autostart entries; empty without a home folder.
std::string AutostartFolder() {
    const std::string config = UserConfigFolder();
    return config.empty() ? std::string() : config + "/autostart";
}

constexpr std::string_view Reserved = " \t\n\"'\\><~|&;$*?#()`";

// One argument of an Exec value, before the key file's own escaping.
std::string QuoteArgument(const std::string& arg) {
    // An empty argument is quoted too, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(Reserved) == std::string::npos) return arg;
    std::string out = "\"";
    for (char c : arg) {
        // These four keep a special meaning inside double quotes, so each gets a backslash.
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// Escapes a string value of the key file format and the Exec field codes.
std::string EscapeValue(const std::string& value) {
    std::string out;
    for (char c : value) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            // A single % would start a field code in Exec.
            case '%': out += "%%"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

std::string AutostartEntryPath() {
    const std::string folder = AutostartFolder();
    return folder.empty() ? std::string() : folder + "/isopow.desktop";
}

bool AutostartEntryExists() {
    struct stat info {};
    return stat(AutostartEntryPath().c_str(), &info) == 0;
}

std::string AutostartExecLine(const std::string& program, const std::string& workdir) {
    // Quoting comes first, so that its backslashes are escaped in turn: a$b becomes "a\$b" and
    // then "a\\$b". The reader undoes the two layers in reverse.
    return EscapeValue(QuoteArgument(program) + " " + QuoteArgument("-w") + " " + QuoteArgument(workdir));
}

AutostartResult CreateAutostartEntry(const std::string& program, const std::string& workdir) {
    if (!MakePrivateFolders(AutostartFolder())) return AutostartResult::CannotCreateFolder;
    const std::string content =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Isopow\n"
        "Comment=Searches equal sums of like powers\n"
        "Exec=" +
        AutostartExecLine(program, workdir) +
        "\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    const std::string path = AutostartEntryPath();
    if (!WriteFileAtomically(path, content)) return AutostartResult::CannotWriteEntry;
    chmod(path.c_str(), 0644);  // readable like any other desktop file
    return AutostartResult::Done;
}

// An entry that is already missing counts as removed.
bool RemoveAutostartEntry() { return unlink(AutostartEntryPath().c_str()) == 0 || errno == ENOENT; }

}  // namespace isopow::platform
