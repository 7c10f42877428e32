/*
 * Turns the command line into an Options record and acts on it. ParseOptions consumes the long
 * options and gathers the remaining arguments, from which JoinArguments and
 * WorkingDirectoryArgument derive the switch line and the folder. RunIsopow installs the signal
 * handling before parsing, then answers errors, help, version and the two self-contained commands
 * directly. What is left becomes a StartOptions, handed to the desktop or the console front-end.
 * Parsing reports a bad command line through Options::error, which has to be checked before the
 * other members are used.
 */
#include "app/options.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "check/sumcount.h"
#include "core/contact.h"
#include "core/workkind.h"
#include "morpion/game.h"
#include "net/serverrecords.h"
#include "platform/files.h"
#include "platform/signals.h"
#include "ui/console/console.h"
#if ISOPOW_GUI
#include "ui/desktop/desktopfrontend.h"
#endif

namespace isopow::app {

namespace {

// The limit of 12 digits lets callers pass the text to atoll without overflow, before they test
// their own narrower range. Signs, blanks and empty text fail.
bool AllDigits(const std::string& text) {
    return !text.empty() && text.size() <= 12 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The kinds that --add-work takes, as its messages list them: "a, b or c".
std::string AddWorkKindList() {
    std::vector<std::string> names;
    // Kinds without an addWorkName are left out of the list, so the messages offer only kinds that
    // have a name to type.
    for (const WorkKind* kind : WorkKinds())
        if (kind->addWorkName) names.push_back(kind->addWorkName);
    std::string list;
    for (size_t i = 0; i < names.size(); ++i) {
        // The last name gets " or " before it and the middle ones a comma; a single name gets no
        // separator.
        if (i > 0) list += i + 1 == names.size() ? " or " : ", ";
        list += names[i];
    }
    return list;
}

// Why the fields of `kind` are not numbers where the kind needs them (its
// mode is a word).
std::optional<std::string> CheckFieldsAreNumbers(const WorkKind& kind, const std::vector<std::string>& f) {
    for (size_t i = 0; i < kind.addWorkFields.size(); ++i) {
        const std::string name = kind.addWorkFields[i];
        if (name == ModeField || AllDigits(f[i])) continue;
        return "the " + name + " '" + f[i] + "' is not a number";
    }
    return std::nullopt;
}

// Why the arguments of --sum are no request that can be counted.
std::optional<std::string> CheckSumArguments(const std::string& power, const std::string& terms,
                                             const std::string& sum) {
    if (!AllDigits(power)) return std::string("the power is not a decimal number");
    if (!AllDigits(terms)) return std::string("the number of terms is not a decimal number");
    // AllDigits does not serve here: a 128-bit sum can have 39 digits, far beyond its limit of 12.
    // ReadSum then decides whether the value fits.
    if (sum.empty() || !std::all_of(sum.begin(), sum.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::string("the sum is not a decimal number");
    const auto value = ReadSum(sum);
    if (!value) return std::string("the sum does not fit in 128 bits");
    const long long k = std::atoll(power.c_str()), m = std::atoll(terms.c_str());
    // Tested while still 64 bits wide, because the casts to int32_t below would silently change a
    // larger value: 4294967298 would become 2.
    if (k > 2147483647LL || m > 2147483647LL) return std::string("the power or the number of terms is too large");
    // The remaining rules for power, terms and sum belong to CheckSumRequest; its reason, if it
    // has one, is passed on as it is.
    return CheckSumRequest(static_cast<int32_t>(k), static_cast<int32_t>(m), *value);
}

// Looks at the first character only, so "-5" and "/home/me" count as switches too, while an empty
// argument does not.
bool IsSwitch(const std::string& arg) { return !arg.empty() && (arg[0] == '/' || arg[0] == '-'); }

// The folder of one argument that holds one or more switches ("/x", "/q/w",
// "-wFOLDER"): none when no W switch is in it; empty text when the W switch
// ends the argument (its folder is the next argument).
std::optional<std::string> AttachedFolder(const std::string& arg) {
    // Walks the switches two characters at a time, the mark and its letter. For "/q/w", p goes
    // from 0 to 2 and then to 4, where the W leaves an empty folder; "/q/wdata" gives "data".
    size_t p = 0;
    while (p < arg.size() && (arg[p] == '/' || arg[p] == '-')) {
        const char letter = p + 1 < arg.size() ? arg[p + 1] : '\0';
        // A lone "/" or "-" at the end has no letter, so p is held at the length of the argument.
        p = std::min(arg.size(), p + 2);
        if (letter != 'W' && letter != 'w') continue;
        // Blanks between the letter and the folder are skipped. With nothing but blanks left the
        // search gives npos, which the min turns into the end of the text and so into an empty
        // folder. The folder runs to the end of the argument, later slashes included: "/wa/b"
        // gives "a/b".
        std::string folder = arg.substr(std::min(arg.size(), arg.find_first_not_of(" \t", p)));
        if (!folder.empty() && folder[0] == '"') {
            // A quoted folder ends at its closing quote, or at the end of the argument when there
            // is none.
            const size_t close = folder.find('"', 1);
            folder = folder.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        }
        return folder;
    }
    return std::nullopt;
}

// --make-work-file: in the working directory the program would use.
int MakeWorkFileCommand(const Options& o) {
    // The folder found among the separate arguments comes first; the joined line is parsed only
    // when they gave none.
    auto dir = o.workingDirectory ? o.workingDirectory : ParseWorkingDirectory(o.switches);
    if (!dir || dir->empty()) {
        const std::string self = platform::ProgramPath();
        const size_t slash = self.rfind('/');
        // Falls back to the folder of the program: "/usr/bin/isopow" gives "/usr/bin", "/isopow"
        // gives "/" rather than an empty path, and a name without a slash gives the current
        // directory.
        dir = slash == std::string::npos ? "." : slash == 0 ? "/" : self.substr(0, slash);
    }
    // MakeWorkFile is given no folder, so the process has to be in the right directory before the
    // call.
    if (!platform::ChangeDirectory(*dir)) {
        std::fprintf(stderr, "isopow: cannot enter the working directory '%s'\n", dir->c_str());
        return 1;
    }
    // Needs makeWorkFile to be set, which RunIsopow tests before calling.
    const auto [type, count] = *o.makeWorkFile;
    std::string why;
    if (!net::MakeWorkFile(type, count, &why)) {
        std::fprintf(stderr, "isopow: --make-work-file: %s\n", why.c_str());
        return 1;
    }
    std::printf("Wrote RESTA%d: %d free ranges of Resta type %d\n", type, count, type);
    return 0;
}

// A decimal number that fits in 32 bits.
std::optional<uint32_t> Count32(const std::string& text) {
    // The digit test comes first because it bounds what atoll has to read. 4294967295 is accepted,
    // 4294967296 is not.
    if (!AllDigits(text) || std::atoll(text.c_str()) > 4294967295LL) return std::nullopt;
    return static_cast<uint32_t>(std::atoll(text.c_str()));
}

// --morpion-random: random games from the cross, one seed for the run; the
// first game of the best score is the one saved.
int MorpionRandomCommand(const Options::MorpionRandom& m) {
    // The seed in use is printed with the results, so a run seeded from the time can be repeated
    // by giving that number as SEED.
    const uint32_t seed = m.seed ? *m.seed : static_cast<uint32_t>(std::time(nullptr));
    // One generator serves the whole run and carries its state from game to game; seeding it again
    // inside the loop would play the same game each time.
    morpion::Random random(seed);
    morpion::Game game, best;
    uint64_t lines = 0;
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < m.count; ++i) {
        game.ResetBoard();
        game.PlayRandomGame(random);
        lines += static_cast<uint64_t>(game.MoveCount());
        // The strict comparison keeps the earlier game on a tie: with 60, 72 and 72 lines the
        // second game is saved. The first game is taken unconditionally, so `best` is a game that
        // was played.
        if (i == 0 || game.MoveCount() > best.MoveCount()) best = game;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The rate is printed as 0 when the clock shows no elapsed time, which avoids a division by
    // zero.
    std::printf("Games: %u\nSeed: %u\nMean lines: %.3f\nBest lines: %d\nGames per second: %.0f\n", m.count, seed,
                static_cast<double>(lines) / m.count, best.MoveCount(), seconds > 0 ? m.count / seconds : 0.0);
    if (!m.save.empty()) {
        if (!morpion::SaveGame(best, m.save)) {
            std::fprintf(stderr, "isopow: --morpion-random: cannot write '%s'\n", m.save.c_str());
            return 1;
        }
        std::printf("Saved the best game to %s\n", m.save.c_str());
    }
    return 0;
}

}  // namespace

// Each folder found replaces the one before. For "-w", "/data", "/x", "/wtmp" the first switch
// takes "/data" as its folder, "/x" has none and the last one leaves "tmp" as the result. A bare W
// at the very end yields empty text, which is distinct from no W switch at all.
std::optional<std::string> WorkingDirectoryArgument(const std::vector<std::string>& args) {
    std::optional<std::string> dir;
    for (size_t i = 0; i < args.size() && IsSwitch(args[i]); ++i) {
        auto folder = AttachedFolder(args[i]);
        if (!folder) continue;
        // A W switch that ends its argument takes the next one whole, whatever
        // it begins with.
        if (folder->empty() && i + 1 < args.size()) folder = args[++i];
        dir = folder;
    }
    return dir;
}

// Quotes go around the folder, not around its switch, so that the switch mark stays readable:
// "-wmy data" becomes -w"my data". After a bare W the next argument is quoted as a whole and not
// examined for switches, even if it begins with "/".
std::string JoinArguments(const std::vector<std::string>& args) {
    std::string line;
    bool folderNext = false;  // the argument is the folder of a bare W switch
    for (const auto& arg : args) {
        if (!line.empty()) line += ' ';
        // An argument that already contains a quote is passed through unchanged, since another
        // pair around it would break its own quoting.
        const bool quote = arg.find_first_of(" \t") != std::string::npos && arg.find('"') == std::string::npos;
        const bool isFolder = folderNext;
        folderNext = false;
        if (!isFolder && IsSwitch(arg)) {
            const auto folder = AttachedFolder(arg);
            folderNext = folder && folder->empty();
            // Length of the part before the folder: "-wmy data" has 9 characters and its folder 7,
            // leaving 2. The subtraction is used only when `quote` is set; the argument then holds
            // no quote marks, so the folder is an exact tail of it.
            const size_t attached = folder && !folder->empty() ? arg.size() - folder->size() : arg.size();
            if (quote && attached < arg.size()) {
                line +=
                    arg.substr(0, attached) + "\"" + arg.substr(attached) + "\"";  // a folder attached to the switch
                continue;
            }
        }
        line += quote ? "\"" + arg + "\"" : arg;
    }
    return line;
}

// Returns at the first error with `error` set; switches and workingDirectory are then still unset,
// as they are filled in after the loop. In each branch `i` ends on the last argument consumed, and
// the loop steps past it. The options that make a request share one field, so the last of them
// wins.
Options ParseOptions(const std::vector<std::string>& args) {
    Options o;
    std::vector<std::string> rest;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Only arguments beginning with two dashes are options here. The rest, a lone "--"
        // included, are kept in order for the switch line.
        if (a.rfind("--", 0) != 0 || a == "--") {
            rest.push_back(a);
            // The folder of a bare W switch is never an option of ours.
            if (const auto folder = AttachedFolder(a); folder && folder->empty() && i + 1 < args.size())
                rest.push_back(args[++i]);
            continue;
        }
        if (a == "--console") {
            o.console = true;
        } else if (a == "--help") {
            o.help = true;
        } else if (a == "--version") {
            o.version = true;
        } else if (a == "--status") {
            o.request = Handover{Handover::Status, {}};
        } else if (a == "--stop") {
            o.request = Handover{Handover::Stop, {}};
        } else if (a == "--continue") {
            o.request = Handover{Handover::Continue, {}};
        } else if (a == "--connect") {
            o.request = Handover{Handover::Connect, {}};
        } else if (a == "--add" || a.rfind("--add=", 0) == 0) {
            if (a == "--add") {
                if (i + 1 >= args.size()) {
                    o.error = "isopow: option '--add' requires an argument";
                    return o;
                }
                // The next argument is the work line whatever it begins with, so it is not looked
                // at as an option.
                o.request = Handover{Handover::Add, args[++i]};
            } else {
                o.request = Handover{Handover::Add, a.substr(6)};
            }
        } else if (a == "--add-work") {
            // The fields of a kind, in the order of its dialog, make its line.
            const WorkKind* work = i + 1 < args.size() ? FindAddWorkKind(args[i + 1]) : nullptr;
            // A count of 0 stands for a missing kind, an unknown one, and one that has no line
            // maker or no fields; all get the same message with the list of kinds.
            const size_t count = work && work->makeLine ? work->addWorkFields.size() : 0;
            if (count == 0) {
                o.error = "isopow: option '--add-work' requires a kind: " + AddWorkKindList();
                return o;
            }
            const std::string kind = args[++i];
            // `i` is now at the kind, and the fields fill i + 1 to i + count. With "--add-work
            // avl" first and five fields, i is 1 and the last field is argument 6, so at least 7
            // arguments are needed.
            if (i + count >= args.size()) {
                o.error = "isopow: --add-work " + kind + " requires " + std::to_string(count) + " fields";
                return o;
            }
            const std::vector<std::string> fields(args.begin() + static_cast<long>(i) + 1,
                                                  args.begin() + static_cast<long>(i + count) + 1);
            i += count;
            if (const auto why = CheckFieldsAreNumbers(*work, fields)) {
                o.error = "isopow: --add-work " + kind + ": " + *why;
                return o;
            }
            // A surplus field would otherwise fall through to the switch line unnoticed. Arguments
            // that begin with "-" or "/" are let through as the next option or switch.
            if (i + 1 < args.size() && !IsSwitch(args[i + 1])) {
                o.error = "isopow: --add-work " + kind + ": the field '" + args[i + 1] + "' is one too many (" + kind +
                          " takes " + std::to_string(count) + ")";
                return o;
            }
            // makeLine judges the values themselves; its message becomes the error, and its
            // finished line travels the same way as one given with --add.
            const DialogResult r = work->makeLine(fields);
            if (!r.Accepted()) {
                o.error = "isopow: --add-work " + kind + ": " + r.message;
                return o;
            }
            o.request = Handover{Handover::Add, r.line};
        } else if (a == "--make-work-file") {
            // The length test has to come first, as the others read both arguments. The upper
            // limit makes the atoi calls below fit a 32-bit int.
            if (i + 2 >= args.size() || !AllDigits(args[i + 1]) || !AllDigits(args[i + 2]) ||
                std::atoll(args[i + 1].c_str()) > 2147483647LL || std::atoll(args[i + 2].c_str()) > 2147483647LL) {
                o.error = "isopow: option '--make-work-file' requires two numbers: TYPE COUNT";
                return o;
            }
            o.makeWorkFile = {std::atoi(args[i + 1].c_str()), std::atoi(args[i + 2].c_str())};
            i += 2;
        } else if (a == "--morpion-random") {
            const auto count = i + 1 < args.size() ? Count32(args[i + 1]) : std::nullopt;
            if (!count || *count == 0) {
                o.error = "isopow: option '--morpion-random' requires a number of games: COUNT [SEED] [--save FILE]";
                return o;
            }
            Options::MorpionRandom m;
            m.count = *count;
            ++i;
            // The seed is recognised by not looking like a switch, so "--save" can follow COUNT
            // directly. An argument here that is no switch must be a valid seed; 0 is one.
            if (i + 1 < args.size() && !IsSwitch(args[i + 1])) {
                m.seed = Count32(args[i + 1]);
                if (!m.seed) {
                    o.error =
                        "isopow: --morpion-random: the seed '" + args[i + 1] + "' is not a number from 0 to 4294967295";
                    return o;
                }
                ++i;
            }
            // --save is understood only at this place, after COUNT and the optional SEED; anywhere
            // else it is an unrecognized option.
            if (i + 1 < args.size() && args[i + 1] == "--save") {
                if (i + 2 >= args.size() || args[i + 2].empty()) {
                    o.error = "isopow: --morpion-random: option '--save' requires a file name";
                    return o;
                }
                m.save = args[i + 2];
                i += 2;
            }
            o.morpionRandom = m;
        } else if (a == "--sum") {
            if (i + 3 >= args.size()) {
                o.error = "isopow: option '--sum' requires three arguments: POWER TERMS SUM";
                return o;
            }
            const std::string power = args[i + 1], terms = args[i + 2], sum = args[i + 3];
            i += 3;
            if (const auto why = CheckSumArguments(power, terms, sum)) {
                o.error = "isopow: --sum " + power + " " + terms + " " + sum + ": " + *why;
                return o;
            }
            // The three parts have passed the check as plain digits, so single blanks separate
            // them without ambiguity.
            o.request = Handover{Handover::Sum, power + " " + terms + " " + sum};
        } else {
            o.error = "isopow: unrecognized option '" + a + "'";
            return o;
        }
    }
    o.switches = JoinArguments(rest);
    // Taken from the separate arguments rather than the joined line, so a folder with blanks needs
    // no unquoting.
    o.workingDirectory = WorkingDirectoryArgument(rest);
    return o;
}

// The kinds and fields of --add-work are written out by hand here, while ParseOptions takes them
// from the WorkKind entries; a change to a kind's fields has to be made in both places.
std::string HelpText() {
    return "Usage: isopow [OPTION]... [/W FOLDER]\n"
           "Searches equal sums of like powers, running the work queue WORKSUM.INI\n"
           "of its working directory.\n"
           "\n"
           "  /W FOLDER, -w FOLDER  use FOLDER as the working directory (default: the\n"
           "                        program's own folder)\n"
           "      --console         run without a window: output on standard output\n"
           "      --add LINE        add a work line to the queue of the instance running\n"
           "                        in the working directory (or to its file)\n"
           "      --add-work KIND FIELD...\n"
           "                        check the fields as the window's dialog of that kind\n"
           "                        does and add its work line as --add does:\n"
           "                          general|fast|maclean|prime POWER START END LEFT\n"
           "                            RIGHT MODE DURATION|DEPTH (MODE best, same or exact)\n"
           "                          avl POWER START END TERMS MEGABYTES\n"
           "                          scher POWER START END TYPE\n"
           "                          resta TYPE START END DEPTH\n"
           "      --sum POWER TERMS SUM\n"
           "                        list the ways SUM is a sum of at most TERMS POWER-th\n"
           "                        powers and the pairs of them equal for other powers\n"
           "                        (in the running instance, else here); the lines also\n"
           "                        go to SOLUTION.TXT\n"
           "      --status          print the work queue of that instance\n"
           "      --stop            stop that instance's computation\n"
           "      --continue        restart that instance's computation (with no instance\n"
           "                        running it starts nothing and exits with status 1)\n"
           "      --connect         make that instance contact the work server now\n"
           "      --make-work-file TYPE COUNT\n"
           "                        write the work-server file RESTA<TYPE> of COUNT free\n"
           "                        ranges (positions 0 to COUNT-1) in the working\n"
           "                        directory; an existing file is never overwritten\n"
           "      --morpion-random COUNT [SEED] [--save FILE]\n"
           "                        play COUNT random games of Morpion solitaire from\n"
           "                        the cross, the random numbers seeded once with SEED\n"
           "                        (default: the time); print the mean and the best\n"
           "                        number of lines and the games per second, and with\n"
           "                        --save write the first best game to FILE (.MOR)\n"
           "      --help            print this help and exit\n"
           "      --version         print the version and exit\n"
           "\n"
           "On a terminal the console reads the commands status, stop, continue, connect\n"
           "and quit.\n"
           "SIGINT, SIGTERM and SIGHUP stop the searches at their next checkpoint and end the\n"
           "program, also during its start.\n";
}

FrontendKind ChooseFrontend(bool consoleAsked, bool displayAvailable) {
    return consoleAsked || !displayAvailable ? FrontendKind::Console : FrontendKind::Desktop;
}

FrontendChoice ChooseFrontend(bool consoleAsked, bool displayAvailable, bool guiAvailable) {
    // The plain choice is settled first, so a start that would be on the console anyway carries no
    // note about the window.
    if (ChooseFrontend(consoleAsked, displayAvailable) == FrontendKind::Console) return {FrontendKind::Console, {}};
    if (guiAvailable) return {FrontendKind::Desktop, {}};
    return {FrontendKind::Console,
            "isopow: this program was built without its window (ISOPOW_GUI=OFF); running on the console"};
}

// ISOPOW_GUI is used as a value here, so the build must define it as a number; leaving it
// undefined would satisfy #if but not this line.
bool GuiAvailable() { return ISOPOW_GUI != 0; }

bool DisplayAvailable() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        // A variable that is set but empty counts as no display.
        if (value && *value) return true;
    }
    return false;
}

// Returns the exit status of the process: 2 for a command line that is not understood, otherwise
// that of the command or front-end that ran.
int RunIsopow(int argc, char** argv) {
    // From the first moment a signal to close is a request, not an end.
    platform::CatchShutdownSignals();
    // Writing to a pipe whose reader has gone then fails with an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    // Line buffering makes each finished line appear at once even when the output is a pipe or a
    // file. It must be set before anything is written to stdout.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const Options o = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    // Errors come before help and version, so a bad option next to --help still ends with status
    // 2.
    if (!o.error.empty()) {
        std::fprintf(stderr, "%s\nTry 'isopow --help' for more information.\n", o.error.c_str());
        return 2;
    }
    if (o.help) {
        std::fputs(HelpText().c_str(), stdout);
        return 0;
    }
    if (o.version) {
        std::printf("isopow %s\n", ProgramVersion);
        return 0;
    }
    // These two commands finish here without a front-end, and they take precedence over a request
    // given on the same command line.
    if (o.makeWorkFile) return MakeWorkFileCommand(o);
    if (o.morpionRandom) return MorpionRandomCommand(*o.morpionRandom);
    StartOptions start;
    start.programPath = platform::ProgramPath();
    start.commandLine = o.switches;
    start.workingDirectory = o.workingDirectory;
    start.request = o.request;
    // Replies are written exactly as they come and must bring their own line ends, whereas `fail`
    // and `note` add one and go to standard error, apart from the output.
    start.reply = [](const std::string& text) { std::fputs(text.c_str(), stdout); };
    start.fail = [](const std::string& why) { std::fprintf(stderr, "%s\n", why.c_str()); };
    start.note = start.fail;
    // A request handed to a running instance needs no window of its own.
    const FrontendChoice frontend = ChooseFrontend(o.console || o.request, DisplayAvailable(), GuiAvailable());
    if (!frontend.note.empty()) std::fprintf(stderr, "%s\n", frontend.note.c_str());
#if ISOPOW_GUI
    // The call is compiled only with the window built in, as its header is; without it
    // ChooseFrontend cannot return Desktop, because GuiAvailable is false.
    if (frontend.kind == FrontendKind::Desktop) return ui::RunDesktop(argc, argv, start);
#endif
    // Output and input are tested separately for being a terminal, since either can be redirected
    // alone.
    ui::ConsoleFrontend console(stdout, ::isatty(1) != 0, ::isatty(0) != 0);
    return RunProgram(console, start);
}

}  // namespace isopow::app
