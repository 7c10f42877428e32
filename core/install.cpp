/*
 * Switches the autostart entry on or off and copies the system's proxy into the settings. The
 * entry itself decides what a switch has to do, while Installed only mirrors it, set by
 * ReadAutostartState and after each successful change.
 */
#include "core/install.h"

#include "core/output.h"
#include "core/settings.h"
#include "platform/autostart.h"
#include "platform/files.h"
#include "platform/system.h"

namespace isopow {

int Installed = 0;

void ReadAutostartState() { Installed = platform::AutostartEntryExists() ? 1 : 0; }

// Looks at the entry afresh instead of relying on Installed. Installing over an existing entry or
// removing a missing one does nothing and prints nothing; on a failure Installed keeps its value.
void SetAutostart(int kind) {
    const bool exists = platform::AutostartEntryExists();
    if (!exists && (kind == 1 || kind == 2)) {
        switch (platform::CreateAutostartEntry(platform::ProgramPath(), platform::CurrentDirectory())) {
            case platform::AutostartResult::CannotCreateFolder: PrintText("Can't create registry key.\n"); return;
            case platform::AutostartResult::CannotWriteEntry: PrintText("Can't write registry value.\n"); return;
            case platform::AutostartResult::Done:
                Installed = 1;
                PrintText("Isopow will start automatically the next time you'll restart your computer\n");
                PrintText("You can disable this by clicking on Options/Uninstall\n");
                return;
        }
    }
    if (exists && kind == 0) {
        if (!platform::RemoveAutostartEntry()) {
            PrintText("Can't write registry value.\n");
            return;
        }
        Installed = 0;
        PrintText("Isopow is now disabled at boot\n");
        PrintText("You can enable this by clicking on Options/Install\n");
    }
}

void ImportProxySettings() {
    const auto proxy = platform::SystemProxy();
    // Without a system proxy the stored ProxyName and ProxyPort stay as they are.
    if (!proxy) return;
    ProxyName.Set(proxy->host);
    ProxyPort.Set(proxy->port);
    SetSetting("ProxyName", ProxyName.Get());
    SetSetting("ProxyPort", ProxyPort.Get());
}

}  // namespace isopow
