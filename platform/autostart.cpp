#include "platform/autostart.h"

#include "platform/files.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <vector>

namespace isopow::platform {
namespace {

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 1024);
    passwd entry{};
    passwd* found = nullptr;
    while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (found == nullptr || found->pw_dir == nullptr) return {};
    return found->pw_dir;
}

std::string ConfigFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') return xdg;
    return HomeFolder() + "/.config";
}

std::string AutostartFolder() { return ConfigFolder() + "/autostart"; }

// Creates `path` and any missing parents; new folders are private to the owner.
bool MakeFolders(const std::string& path) {
    for (size_t end = 1; end <= path.size(); ++end) {
        if (end != path.size() && path[end] != '/') continue;
        const std::string part = path.substr(0, end);
        if (mkdir(part.c_str(), 0700) == 0) continue;
        if (errno != EEXIST) return false;
        struct stat info {};
        if (stat(part.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    }
    return true;
}

constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

// One argument of an Exec value, before the key file's own escaping.
std::string QuoteArgument(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(kReserved) == std::string::npos) return arg;
    std::string out = "\"";
    for (char c : arg) {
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
            case '%': out += "%%"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

std::string AutostartEntryPath() { return AutostartFolder() + "/isopow.desktop"; }

bool AutostartEntryExists() {
    struct stat info {};
    return stat(AutostartEntryPath().c_str(), &info) == 0;
}

std::string AutostartExecLine(const std::string& program, const std::string& workdir) {
    return EscapeValue(QuoteArgument(program) + " " + QuoteArgument("-w") + " " +
                       QuoteArgument(workdir));
}

AutostartResult CreateAutostartEntry(const std::string& program, const std::string& workdir) {
    if (!MakeFolders(AutostartFolder())) return AutostartResult::CannotCreateFolder;
    const std::string content =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Isopow\n"
        "Comment=Searches equal sums of like powers\n"
        "Exec=" + AutostartExecLine(program, workdir) + "\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    const std::string path = AutostartEntryPath();
    if (!WriteFileAtomically(path, content)) return AutostartResult::CannotWriteEntry;
    chmod(path.c_str(), 0644);  // readable like any other desktop file
    return AutostartResult::Done;
}

bool RemoveAutostartEntry() {
    return unlink(AutostartEntryPath().c_str()) == 0 || errno == ENOENT;
}

}  // namespace isopow::platform
