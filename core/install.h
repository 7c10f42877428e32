#pragma once
// Automatic start at login and the import of the system's proxy.

namespace isopow {

// 1 when the program is installed for automatic start, else 0.
extern int Installed;

void ReadAutostartState();
// 1 Normal Install, 2 Service Install (the same), 0 Uninstall.
void SetAutostart(int kind);
// Copies the system proxy into ProxyName and ProxyPort (first start).
void ImportProxySettings();

}  // namespace isopow
