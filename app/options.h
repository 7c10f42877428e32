#pragma once
// The program's command line: long options of its own, and the "/X" and
// "-X" switches, which are handed on as one line.
#include <optional>
#include <string>
#include <vector>

#include "core/startup.h"

namespace isopow::app {

struct Options {
    bool console = false;
    bool help = false;
    bool version = false;
    std::optional<Handover> request;
    // --make-work-file TYPE COUNT: a fresh server work file.
    std::optional<std::pair<int32_t, int32_t>> makeWorkFile;
    // --morpion-random COUNT [SEED] [--save FILE]: random Morpion games.
    struct MorpionRandom {
        uint32_t count = 0;
        std::optional<uint32_t> seed;  // none: the time
        std::string save;              // the best game's file, or empty
    };
    std::optional<MorpionRandom> morpionRandom;
    std::string switches;                         // the remaining arguments, re-joined as one line
    std::optional<std::string> workingDirectory;  // the folder of the last W switch
    std::string error;                            // set when the command line is not understood
};

Options ParseOptions(const std::vector<std::string>& args);

// The folder of the last "/W" or "-w" switch among the arguments before the
// first one that is not a switch: attached to its switch ("-wFOLDER", taken
// whole, blanks and all) or the next argument, taken whole whatever it holds.
std::optional<std::string> WorkingDirectoryArgument(const std::vector<std::string>& args);

// Joins arguments into one line, quoting those that hold blanks.
std::string JoinArguments(const std::vector<std::string>& args);

std::string HelpText();

// The front-ends a start can choose from.
enum class FrontendKind { Console, Desktop };
// The console when --console asks for it or when there is no display; the
// desktop window otherwise.
FrontendKind ChooseFrontend(bool consoleAsked, bool displayAvailable);
// True when a graphical display is named (DISPLAY or WAYLAND_DISPLAY).
bool DisplayAvailable();

// The front-end of a start and what it tells the user first. A program built
// without the window (guiAvailable false) runs the console where the window
// would have opened, and `note` says so; it is empty otherwise.
struct FrontendChoice {
    FrontendKind kind = FrontendKind::Console;
    std::string note;
};
FrontendChoice ChooseFrontend(bool consoleAsked, bool displayAvailable, bool guiAvailable);
// True when this program has the desktop window built in (CMake ISOPOW_GUI).
bool GuiAvailable();

// Runs the program with the given arguments.
int RunIsopow(int argc, char** argv);

}  // namespace isopow::app
