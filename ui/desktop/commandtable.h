#pragma once
// The menu commands of the main window: their numbers, menu texts (with the
// accelerator after a tab), accelerators, and where they stand.
#include <array>

#include "core/commands.h"

namespace isopow::ui {

enum DesktopCommand : int {
    CmdEnterNet = 32799,
    CmdNew = 32780,
    CmdAvl = 32786,
    CmdComputeSum = 32787,
    CmdScher = 32788,
    CmdResta = 32794,
    CmdFast = 32801,
    CmdMacLean = 32809,
    CmdPrime = 32810,
    // The commands that the core carries out for every front-end.
    CmdStatus = CommandStatus,
    CmdUserInformation = CommandUserInformation,
    CmdContinue = CommandContinue,
    CmdStop = CommandStop,
    CmdExit = CommandExit,
    CmdPreferences = 32776,
    CmdPriority = 32782,
    CmdNormalInstall = 32791,
    CmdServiceInstall = 32792,
    CmdUninstall = 32793,
    CmdTrayIcon = 32777,
    CmdNoIcon = 32778,
    CmdHelpTopics = 57667,
    CmdAbout = 32789,
    CmdMorpion = 32800,
    CmdContextHelp = 57669,  // Shift+F1: no action
    // The popup of the Morpion window.
    CmdMorpionNew = 32802,
    CmdMorpionTakeBack = 32803,
    CmdMorpionToggleHints = 32804,
    CmdMorpionSave = 32806,
    CmdMorpionLoad = 32807,
    CmdMorpionRandom = 32808,
};

// The menus of the menu bar, in order.
enum class MenuGroup { Test, Options, Install, Help, Game };

struct MenuCommand {
    int id;
    const char* text;         // menu text; "\t" precedes the accelerator shown
    const char* accelerator;  // a key sequence in Qt's portable form, or ""
    MenuGroup group;
    bool inPopup;  // also in the right-button popup menu
    bool separatorBefore;
};

inline constexpr std::array<MenuCommand, 24> MenuCommands = {{
    {CmdEnterNet, "&Enter IsopowNet\tCtrl+E", "Ctrl+E", MenuGroup::Test, false, false},
    {CmdNew, "&New\tCtrl+N", "Ctrl+N", MenuGroup::Test, true, false},
    {CmdAvl, "&Compute with AVL\tCtrl+C", "Ctrl+C", MenuGroup::Test, true, false},
    {CmdComputeSum, "Co&mpute Sum\tCtrl+M", "Ctrl+M", MenuGroup::Test, true, false},
    {CmdScher, "Sc&her search\tCtrl+H", "Ctrl+H", MenuGroup::Test, true, false},
    {CmdResta, "&Resta search\tCtrl+R", "Ctrl+R", MenuGroup::Test, true, false},
    {CmdFast, "&Fast Computation\tCtrl+F", "Ctrl+F", MenuGroup::Test, false, false},
    {CmdMacLean, "M&ac Lean\tCtrl+A", "Ctrl+A", MenuGroup::Test, false, false},
    {CmdPrime, "&Prime search\tCtrl+P", "Ctrl+P", MenuGroup::Test, false, false},
    {CmdStatus, "&Status\tCtrl+S", "Ctrl+S", MenuGroup::Test, true, true},
    {CmdUserInformation, "&User Information\tCtrl+U", "Ctrl+U", MenuGroup::Test, true, false},
    // The run item: its text and command follow the run state.
    {CmdContinue, "C&ontinue\tCtrl+O", "Ctrl+O", MenuGroup::Test, true, true},
    {CmdExit, "E&xit\tAlt+F4", "", MenuGroup::Test, true, true},
    {CmdPreferences, "&Preferences", "", MenuGroup::Options, true, false},
    {CmdPriority, "P&riority", "", MenuGroup::Options, true, false},
    {CmdNormalInstall, "Normal Install", "", MenuGroup::Install, true, false},
    {CmdServiceInstall, "Service Install", "", MenuGroup::Install, true, false},
    {CmdUninstall, "&Uninstall", "", MenuGroup::Options, true, false},
    {CmdTrayIcon, "&Tray Icon", "", MenuGroup::Options, true, true},
    {CmdNoIcon, "&No Icon", "", MenuGroup::Options, true, false},
    {CmdHelpTopics, "&Help Topics", "", MenuGroup::Help, true, false},
    {CmdAbout, "&About Isopow...", "F1", MenuGroup::Help, true, true},
    {CmdMorpion, "&Play Morpion", "", MenuGroup::Game, false, false},
    // Esc stops; Shift+F1 does nothing. Neither has a menu item of its own.
    {CmdContextHelp, "", "Shift+F1", MenuGroup::Help, false, false},
}};

// The right-button popup of the Morpion window, in order.
struct PopupCommand {
    int id;
    const char* text;
};
inline constexpr std::array<PopupCommand, 6> MorpionPopupCommands = {{
    {CmdMorpionTakeBack, "&Take Back"},
    {CmdMorpionNew, "&New"},
    {CmdMorpionToggleHints, "Toggle Show &Moves"},
    {CmdMorpionSave, "&Save Game"},
    {CmdMorpionLoad, "&Load Game"},
    {CmdMorpionRandom, "&Play Random Game"},
}};

inline constexpr const char* RunItemTexts[] = {"C&ontinue\tCtrl+O", "Stop\tESC", "Stopping\tESC"};

}  // namespace isopow::ui
