#pragma once
// Start-up, the main loop and shutdown of the program.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/frontend.h"

namespace isopow {

// A request that a start hands to the instance already running in its
// working directory (or carries out on the files when none runs).
struct Handover {
    enum Kind { Show, Add, Status, Stop, Continue, Sum, Connect } kind = Show;
    std::string text;  // the work line for Add; "POWER TERMS SUM" for Sum
};

struct StartOptions {
    std::string programPath;  // the program's own file
    std::string commandLine;  // the "/X" and "-X" switches
    // The working directory when the caller has taken it from an argument
    // list itself; none: the /W switch of commandLine.
    std::optional<std::string> workingDirectory;
    std::optional<Handover> request;                // from the command line; none = a normal start
    std::function<void(const std::string&)> reply;  // answers to a request
    std::function<void(const std::string&)> fail;   // one-line reasons to give up
    std::function<void(const std::string&)> note;   // one-line notes of what a start waits for
};

// Runs the program: start-up, the front-end's main loop, clean-up. Returns
// the exit code.
int RunProgram(Frontend& frontend, const StartOptions& options);

// The working directory named by the /W or -w switch of a command line.
std::optional<std::string> ParseWorkingDirectory(std::string_view commandLine);

// The instance identity of a working directory and processor number.
int32_t ComputeInstanceId(std::string_view directory, int32_t cpuNumber);
extern int32_t InstanceId;

// The common closing sequence: stop, save the placement, wait for every
// thread.
void PrepareShutdown();

// Carries out a request handed over by a later start; returns its answer.
// An answer that refuses the request (nothing was done) begins with
// RefusalMark: the start that asked gives the rest as its reason and ends
// with a non-zero code.
std::string HandleRequest(const std::string& request);
inline constexpr char RefusalMark = '\x15';
// The first character of the answer of an instance that is closing to a
// request that it has not carried out (and will not): the start that asked
// may carry it out on the files once the instance has ended.
inline constexpr char ClosingMark = '\x16';
std::string Refusal(const std::string& reason);
std::string EncodeRequest(const Handover& request);

// Who answers "SUM" requests (the sum counting lives above the core); it is
// told whether this process is the running instance or acts on the files.
using SumRequestHandler = std::string (*)(const std::string& request, bool serving);
void RegisterSumRequestHandler(SumRequestHandler handler);

}  // namespace isopow
