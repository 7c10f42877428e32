#pragma once
// The settings file ISOPOW.INI (key=value lines, keys matched without regard
// to letter case) and the process variables loaded from it at start.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace isopow {

// Value of `key`, cut to size-1 characters; `fallback` (cut the same way) or
// empty when the key is missing.
std::string GetSetting(const std::string& key, size_t size, const char* fallback = nullptr);
int32_t GetSettingInt(const std::string& key, int32_t fallback);
// Stores key=value and rewrites the file, unless the stored line already
// equals the new one without regard to letter case.
void SetSetting(const std::string& key, const std::string& value);
void SetSettingInt(const std::string& key, int32_t value);

// The C library's decimal conversion on a 32-bit long: blanks, a sign, then
// digits up to the first non-digit (wrapping like 32-bit arithmetic).
int32_t DecimalValue(const std::string& text);

// A text setting: a bounded string that several threads may read.
class TextSetting {
public:
    TextSetting(const char* key, size_t maxChars) : key_(key), max_(maxChars) {}
    std::string Get() const;
    // Sets the variable (cut to its size); `store` also writes the file.
    void Set(const std::string& value, bool store = false);
    void Load(const char* fallback = nullptr);
    bool Empty() const { return Get().empty(); }
    const char* Key() const { return key_; }
    size_t MaxChars() const { return max_; }

private:
    const char* key_;
    size_t max_;
    mutable std::mutex mutex_;
    std::string value_;
};

using IntSetting = std::atomic<int32_t>;

extern TextSetting UserName, UserEmailAddr, TeamName, ServerName, ServerPort, ProxyName, ProxyPort, Password,
    LastConnection;
extern IntSetting DIALUP, DisplayFrequency, SaveFrequency, Priority, HideIcon, TrayIcon, NoSave, AutoInstall, ForceAVL,
    ForceDisplay, WorkPower, CpuType, CpuSpeed, Cpus, CpuNumber, Verbose, Hidden, Depth, Oneisprime, Consecutive,
    Distinct, Ranges, Server, WindowLeft, WindowTop, WindowRight, WindowBottom, UserID, Threads;

// The largest SaveFrequency whose minutes still fit a signed 32-bit count of
// seconds; larger values load as this one.
constexpr int32_t MaxSaveFrequency = INT32_MAX / 60;

// The most search threads one line takes (Threads).
constexpr int32_t MaxThreads = 256;

// Reads every setting in start-up order and applies the load-time rules.
void LoadSettings();

// Stores an integer setting in its variable and in the file.
void StoreSettingInt(IntSetting& var, const char* key, int32_t value);

}  // namespace isopow
