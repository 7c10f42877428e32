/*
 * Turns the texts entered in the input dialogs into settings and back. Numeric texts go through
 * FieldNumber, and the User Information texts are cut to the field length before they are stored.
 * Preferences, Set Priority and User Information work in two steps: an Apply function takes over
 * the entered values on OK, and a Finish function then works on whatever the settings hold, so it
 * also serves after a cancel. CheckUserInformation belongs before ApplyUserInformation, which
 * refuses nothing itself.
 */
#include "core/dialogs.h"

#include <algorithm>

#include "core/compute.h"
#include "core/frontend.h"
#include "core/output.h"
#include "core/password.h"
#include "core/services.h"
#include "core/settings.h"
#include "core/workqueue.h"

namespace isopow {

namespace {

// The dialogs' text fields keep at most this many characters.
constexpr size_t FieldChars = 254;
constexpr size_t PortChars = 5;

// Numbers above 2147483647 wrap to negative: "3000000000" arrives as -1294967296, which the lower
// bounds on Ranges and the two frequencies then raise to their minimum.
int32_t Signed(const std::string& text) { return static_cast<int32_t>(FieldNumber(text)); }

std::string Cut(const std::string& text, size_t chars) { return text.substr(0, std::min(text.size(), chars)); }

}  // namespace

uint32_t FieldNumber(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return 0;
    const size_t last = text.find_last_not_of(" \t");
    uint64_t value = 0;
    for (size_t i = first; i <= last; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Testing after each digit keeps value below 2^32 before the next multiplication, so the
        // 64-bit number cannot overflow however many digits follow; "4294967296" gives 0.
        if (value > UINT32_MAX) return 0;
    }
    return static_cast<uint32_t>(value);
}

bool AppendDialogLine(const std::string& line) { return AddWorkItem(line); }

SumFields ReadSumFields(const std::string& power, const std::string& terms, const std::string& sum) {
    return {Signed(power), Signed(terms), Cut(sum, FieldChars)};
}

NetworkFields NetworkDialogValues() { return {std::max(WorkPower.load(), 0), Ranges.load()}; }

void ApplyNetworkDialog(const std::string& power, const std::string& amount) {
    StoreSettingInt(WorkPower, "WorkPower", Signed(power));
    // An empty or unreadable amount reads as 0 and becomes 4; 200 becomes 128.
    StoreSettingInt(Ranges, "Ranges", std::clamp(Signed(amount), 4, 128));
    // Asks for a contact and starts the client thread when it is not running.
    RequestContactNow();
}

void ApplyPreferences(const std::string& save, const std::string& display) {
    SaveFrequency = Signed(save);
    DisplayFrequency = Signed(display);
}

void FinishPreferences() {
    if (DisplayFrequency <= 0) DisplayFrequency = 1;
    if (SaveFrequency <= 0) SaveFrequency = 1;
    // As at start: the timer counts the minutes in seconds as a signed
    // 32-bit number.
    if (SaveFrequency > MaxSaveFrequency) SaveFrequency = MaxSaveFrequency;
    SetSettingInt("SaveFrequency", SaveFrequency);
    SetSettingInt("DisplayFrequency", DisplayFrequency);
}

// The bounds are tested on the unsigned number, so 4000000000 becomes 10 instead of wrapping to a
// negative value; 0 or unreadable text becomes 1.
int32_t PriorityFromField(const std::string& text) {
    const uint32_t p = FieldNumber(text);
    return p == 0 ? 1 : p > 10 ? 10 : static_cast<int32_t>(p);
}

void ApplyPriority(const std::string& text) { Priority = PriorityFromField(text); }

void FinishPriority() {
    SetSettingInt("Priority", Priority);
    ApplyPriorityToWorkers();
}

UserFields UserInformationValues() {
    UserFields f;
    f.name = UserName.Get();
    f.mail = UserEmailAddr.Get();
    f.team = TeamName.Get();
    f.password = Password.Get();
    f.server = ServerName.Get();
    f.serverPort = ServerPort.Get();
    f.proxy = ProxyName.Get();
    f.proxyPort = ProxyPort.Get();
    f.cpuSpeed = std::to_string(CpuSpeed.load());
    f.cpuNumber = std::to_string(CpuNumber.load());
    f.cpus = std::to_string(Cpus.load());
    const int32_t dialup = DIALUP;
    // A stored value outside the choices shows as none checked. ApplyUserInformation ignores this
    // -1, and likewise the 0 of cpuType, so the stored value stays until a choice is made.
    f.dialup = dialup >= 0 && dialup <= 2 ? dialup : -1;
    const int32_t cpu = CpuType;
    f.cpuType = cpu >= 1 && cpu <= 8 ? cpu : 0;
    return f;
}

std::string CheckUserInformation(const UserFields& entered) {
    const std::string password = Cut(entered.password, FieldChars);
    // An unchanged password passes at any length, so the other fields can still be edited when the
    // one in use is longer than the limit.
    if (password.size() > MaxStoredPasswordLength && password != Password.Get())
        return "Please enter a password of at most " + std::to_string(MaxStoredPasswordLength) + " characters";
    return {};
}

bool ApplyUserInformation(const UserFields& entered) {
    const int32_t oldDialup = DIALUP;
    if (entered.dialup >= 0 && entered.dialup <= 2) DIALUP = entered.dialup;
    if (entered.cpuType >= 1 && entered.cpuType <= 8) CpuType = entered.cpuType;

    UserName.Set(Cut(entered.name, FieldChars));
    UserEmailAddr.Set(Cut(entered.mail, FieldChars));
    TeamName.Set(Cut(entered.team, FieldChars));
    ServerName.Set(Cut(entered.server, FieldChars));
    ProxyName.Set(Cut(entered.proxy, FieldChars));
    CpuSpeed = Signed(entered.cpuSpeed);
    ServerPort.Set(Cut(entered.serverPort, PortChars));
    ProxyPort.Set(Cut(entered.proxyPort, PortChars));

    // The server knows the old password until the client has presented it.
    const std::string password = Cut(entered.password, FieldChars);
    // The old password has to be read and queued before StorePassword replaces it; a first
    // password has no predecessor to queue.
    const std::string old = Password.Get();
    const bool changed = password != old;
    if (changed && !old.empty()) QueueOldPassword(old);

    for (const TextSetting* s :
         {&UserName, &UserEmailAddr, &TeamName, &ServerName, &ServerPort, &ProxyName, &ProxyPort})
        SetSetting(s->Key(), s->Get());
    if (changed) StorePassword(password);
    SetSettingInt("Dialup", DIALUP);
    SetSettingInt("CpuSpeed", CpuSpeed);
    SetSettingInt("CpuType", CpuType);

    if (Frontend* fe = CurrentFrontend()) fe->UpdateNetworkMenu(DIALUP != 0);
    // Compared with the value from before the dialog: 0 to 1 or 1 to 2 gives true, 1 to 1 or 2 to
    // 0 gives false.
    return DIALUP != oldDialup && DIALUP != 0;
}

// Reads the settings, not the entered fields, so after a cancel it records the earlier values.
// Empty parts are left out: name "abc" and team "xyz" without a mail address give "User: Name abc
// Team xyz".
void FinishUserInformation() {
    const std::string name = UserName.Get(), mail = UserEmailAddr.Get(), team = TeamName.Get();
    if (name.empty() && mail.empty() && team.empty()) return;
    std::string line = "User:";
    if (!name.empty()) line += " Name " + name;
    if (!mail.empty()) line += " Mail " + mail;
    if (!team.empty()) line += " Team " + team;
    AppendToResults(line + "\n");
}

}  // namespace isopow
