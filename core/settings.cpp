/*
 * Moves settings between the key=value lines of ISOPOW.INI and the process variables. Integers
 * pass through the text functions, and threads may share the variables because text is guarded by
 * a mutex and integers are atomic. LoadSettings fills the variables first and then forces some
 * into range; later setters do not repeat those range checks. Setting a variable alone leaves the
 * file as it is.
 */
#include "core/settings.h"

#include <algorithm>
#include <cctype>
#include <strings.h>

#include "core/contact.h"
#include "core/format.h"
#include "core/linefile.h"
#include "core/password.h"

namespace isopow {

TextSetting UserName("UserName", 255), UserEmailAddr("UserEmailAddr", 255), TeamName("TeamName", 255),
    ServerName("ServerName", 255), ServerPort("ServerPort", 5), ProxyName("ProxyName", 255), ProxyPort("ProxyPort", 5),
    Password("Password", 255), LastConnection("LastConnection", 256);

// These initial values match the fallbacks in LoadSettings; change both together.
IntSetting DIALUP{0}, DisplayFrequency{30}, SaveFrequency{15}, Priority{1}, HideIcon{0}, TrayIcon{1}, NoSave{0},
    AutoInstall{0}, ForceAVL{0}, ForceDisplay{0}, WorkPower{-1}, CpuType{0}, CpuSpeed{0}, Cpus{0}, CpuNumber{0},
    Verbose{0}, Hidden{0}, Depth{0}, Oneisprime{1}, Consecutive{0}, Distinct{0}, Ranges{32}, Server{0}, WindowLeft{0},
    WindowTop{0}, WindowRight{0}, WindowBottom{0}, UserID{0}, Threads{1};

namespace {

// A line holds `key` when it starts with the key in any letter case,
// directly followed by "=".
bool HoldsKey(const std::string& line, const std::string& key) {
    // The length test comes first so that the index of "=" is valid. The "=" test keeps "Server"
    // from matching the line "ServerName=x", where that position holds "N".
    return line.size() > key.size() && strncasecmp(line.c_str(), key.c_str(), key.size()) == 0 &&
           line[key.size()] == '=';
}

std::string Cut(std::string s, size_t size) {
    // size counts a terminator, as for a C buffer: 6 keeps 5 characters. Zero must leave early, or
    // size - 1 would wrap to a huge number.
    if (size == 0) return {};
    if (s.size() > size - 1) s.resize(size - 1);
    return s;
}

LineFile& SettingsFile() { return *GetLineFile(SettingsFileName); }

}  // namespace

std::string GetSetting(const std::string& key, size_t size, const char* fallback) {
    auto found = SettingsFile().Find([&](const std::string& l) { return HoldsKey(l, key); });
    // A key with nothing after "=" counts as found and gives an empty text, not the fallback.
    if (found) return Cut(found->second.substr(key.size() + 1), size);
    return fallback ? Cut(fallback, size) : std::string();
}

int32_t DecimalValue(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Unsigned, because signed overflow would be undefined: "4294967297" wraps to 1. Text without
    // digits gives 0.
    uint32_t value = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
        value = value * 10u + static_cast<uint32_t>(text[i++] - '0');
    if (negative) value = 0u - value;
    return static_cast<int32_t>(value);
}

int32_t GetSettingInt(const std::string& key, int32_t fallback) {
    // The fallback goes through the same conversion as a stored value; 19 characters are room
    // enough for "-2147483648".
    return DecimalValue(GetSetting(key, 20, Format("%d", fallback).c_str()));
}

void SetSetting(const std::string& key, const std::string& value) {
    std::string line = key + "=" + value;
    // The cut counts the key too: after "UserName=" at most 246 characters of the value remain.
    if (line.size() > 255) line.resize(255);
    // The comparison needs the line as fitted for the file, or a shortened line would look changed
    // at each call.
    const std::string stored = FitLine(line);
    SettingsFile().Store([&](const std::string& l) { return HoldsKey(l, key); }, line,
                         [&](const std::string& l) { return strcasecmp(l.c_str(), stored.c_str()) == 0; });
}

void SetSettingInt(const std::string& key, int32_t value) { SetSetting(key, Format("%d", value)); }

void StoreSettingInt(IntSetting& var, const char* key, int32_t value) {
    var = value;
    SetSettingInt(key, value);
}

std::string TextSetting::Get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
}

void TextSetting::Set(const std::string& value, bool store) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        value_ = Cut(value, max_ + 1);
    }
    // Outside the block above because Get takes the same mutex, which is not recursive. It also
    // hands over the value as cut.
    if (store) SetSetting(key_, Get());
}

void TextSetting::Load(const char* fallback) { Set(GetSetting(key_, max_ + 1, fallback)); }

void LoadSettings() {
    UserName.Load();
    UserEmailAddr.Load();
    TeamName.Load();
    ServerName.Load(DefaultServerName);
    ProxyName.Load();
    ServerPort.Load("21");
    ProxyPort.Load();
    DIALUP = GetSettingInt("DIALUP", 0);
    // Not Password.Load(), which would put the enciphered text into the variable.
    LoadPassword();
    LastConnection.Load();

    // The key is given apart from the variable since they can differ: WindowLeft is read from
    // "Left".
    struct IntKey {
        IntSetting* var;
        const char* key;
        int32_t fallback;
    };
    // In file-table order.
    const IntKey keys[] = {
        {&DisplayFrequency, "DisplayFrequency", 30},
        {&SaveFrequency, "SaveFrequency", 15},
        {&Priority, "Priority", 1},
        {&HideIcon, "HideIcon", 0},
        {&TrayIcon, "TrayIcon", 1},
        {&NoSave, "NoSave", 0},
        {&AutoInstall, "AutoInstall", 0},
        {&ForceAVL, "ForceAVL", 0},
        {&ForceDisplay, "ForceDisplay", 0},
        {&WorkPower, "WorkPower", -1},
        {&CpuType, "CpuType", 0},
        {&CpuSpeed, "CpuSpeed", 0},
        {&Cpus, "Cpus", 0},
        {&CpuNumber, "CpuNumber", 0},
        {&Verbose, "Verbose", 0},
        {&Hidden, "Hidden", 0},
        {&Depth, "Depth", 0},
        {&Oneisprime, "Oneisprime", 1},
        {&Consecutive, "Consecutive", 0},
        {&Distinct, "Distinct", 0},
        {&Ranges, "Ranges", 32},
        {&Server, "Server", 0},
        {&WindowLeft, "Left", 0},
        {&WindowTop, "Top", 0},
        {&WindowRight, "Right", 0},
        {&WindowBottom, "Bottom", 0},
        {&UserID, "UserID", 0},
        {&Threads, "Threads", 1},
    };
    for (const auto& k : keys) *k.var = GetSettingInt(k.key, k.fallback);

    // From here on only the variables are corrected; the file keeps what it held.
    if (DisplayFrequency <= 0) DisplayFrequency = 1;
    if (SaveFrequency <= 0) SaveFrequency = 1;
    // The timer counts the minutes in seconds as a signed 32-bit number.
    if (SaveFrequency > MaxSaveFrequency) SaveFrequency = MaxSaveFrequency;
    // As an unsigned number a negative priority is very large, so -1 becomes 10, while 0 becomes
    // 1.
    const uint32_t priority = static_cast<uint32_t>(Priority.load());
    Priority = priority == 0 ? 1 : priority > 10 ? 10 : static_cast<int32_t>(priority);
    Ranges = std::clamp(Ranges.load(), 4, 128);
    Threads = std::clamp(Threads.load(), 1, MaxThreads);
}

}  // namespace isopow
