#include "core/startup.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "core/commands.h"
#include "core/compute.h"
#include "core/contact.h"
#include "core/format.h"
#include "core/instances.h"
#include "core/install.h"
#include "core/linefile.h"
#include "core/output.h"
#include "core/processor.h"
#include "core/services.h"
#include "core/settings.h"
#include "core/state.h"
#include "core/workqueue.h"
#include "platform/files.h"
#include "platform/signals.h"
#include "platform/system.h"

namespace isopow {

std::atomic<int> ShuttingDown{0};
int32_t InstanceId = 0;

namespace {

// Set while this process is the running instance (not only acting on the
// files for a request).
bool g_serving = false;

// Null until RegisterSumRequestHandler is called; SUM requests are refused while it is.
SumRequestHandler g_sumHandler = nullptr;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The root is kept as "/": "/isopow" gives "/", "/opt/x/isopow" gives "/opt/x". A bare name gives
// an empty string, and RunProgram then stays where it was started.
std::string Folder(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}

// What an instance on its way out answers a request that it did not carry
// out and never will.
std::string ClosingAnswer() { return ClosingMark + std::string("The program is closing.\n"); }

// A request handed to the main thread: it is either begun there or, once the
// program closes, given up, never both.
struct PendingRequest {
    std::mutex mutex;
    bool begun = false;
    bool givenUp = false;
    std::promise<std::string> answer;
};

// Answers requests of later starts on the channel's thread by running them
// on the main thread.
std::string AnswerOnMainThread(Frontend& fe, const std::string& request) {
    if (ShuttingDown) return ClosingAnswer();
    auto pending = std::make_shared<PendingRequest>();
    auto answer = pending->answer.get_future();
    fe.Post([pending, request] {
        {
            std::lock_guard<std::mutex> lock(pending->mutex);
            if (pending->givenUp) return;
            pending->begun = true;
        }
        pending->answer.set_value(HandleRequest(request));
    });
    while (answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        if (!ShuttingDown) continue;
        // A request the main thread has begun is answered; one it has not
        // will not be carried out here, and the start that sent it is told so.
        std::lock_guard<std::mutex> lock(pending->mutex);
        if (!pending->begun) {
            pending->givenUp = true;
            return ClosingAnswer();
        }
    }
    return answer.get();
}

// Steps of a first start: autostart entry, proxy, user information.
void FirstRunActions(Frontend& fe) {
    AutoInstall = 1;
    if (!Installed) SetAutostart(1);
    // Stored in the file too, so that the next start loads 1 and RunProgram skips these steps.
    SetSettingInt("AutoInstall", 1);
    ImportProxySettings();
    fe.PostCommand(CommandUserInformation);
}

const std::string NoInstanceToContinue = "No instance is running in this folder; nothing was started.";
const std::string NoInstanceToConnect = "No instance is running in this folder; no contact was made.";

// Passes an answer on to the user; the exit code: 1 for a refusal.
int GiveAnswer(const StartOptions& options, const std::string& answer) {
    if (!answer.empty() && answer.front() == ClosingMark) {
        if (options.reply) options.reply(answer.substr(1));
        return 0;
    }
    if (!answer.empty() && answer.front() == RefusalMark) {
        std::string reason = answer.substr(1);
        while (!reason.empty() && reason.back() == '\n') reason.pop_back();
        if (options.fail) options.fail(reason);
        return 1;
    }
    if (options.reply) options.reply(answer);
    return 0;
}

// Carries out a request on the files when no instance runs.
int RequestOnFiles(const StartOptions& options) {
    if (options.request->kind == Handover::Continue || options.request->kind == Handover::Connect) {
        if (options.fail)
            options.fail("isopow: " +
                         (options.request->kind == Handover::Connect ? NoInstanceToConnect : NoInstanceToContinue));
        return 1;
    }
    LoadSettings();
    const int code = GiveAnswer(options, HandleRequest(EncodeRequest(*options.request)));
    // A line of a sum counting that SOLUTION.TXT did not take.
    return code == 0 && RecordFailureLatched() ? 1 : code;
}

// How long a request waits for an instance that is closing to let the
// folder go.
constexpr auto ClosingWait = std::chrono::seconds(60);

bool ClosingAnswered(const Meeting& meeting) {
    return !meeting.presence && meeting.delivery && meeting.delivery->result == Delivery::Answered &&
           !meeting.delivery->answer.empty() && meeting.delivery->answer.front() == ClosingMark;
}

// Meets the one of this folder. An instance on its way out carries out no
// request: one that has a meaning on the files (`onFiles`) then waits, within
// ClosingWait, until the instance has let the folder go, and is carried out
// on the files as when none runs.
Meeting MeetInstance(const StartOptions& options, const FolderKey& folder, const std::string& directory, bool onFiles) {
    const std::string command = EncodeRequest(options.request.value_or(Handover{}));
    constexpr std::chrono::milliseconds timeout = std::chrono::seconds(30);
    // A start that hands its request over ends by a signal as any program.
    Meeting meeting =
        Meet(folder, directory, CpuNumber, command, onFiles, timeout, [] { platform::ReleaseShutdownSignals(true); });
    if (!onFiles || !ClosingAnswered(meeting)) return meeting;
    if (options.note)
        options.note("isopow: the instance running in this folder is closing; the request waits until it has ended");
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + ClosingWait;
    while (ClosingAnswered(meeting) && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        meeting = Meet(folder, directory, CpuNumber, command, onFiles,
                       std::clamp<std::chrono::milliseconds>(left, std::chrono::seconds(1), timeout), nullptr);
    }
    return meeting;
}

// The settings or the queue could not be read: the program does not run on
// defaults or an empty queue that its next write would store in the file's
// place. Said on the output (a box on the desktop) and as the reason to end.
int RefuseUnreadFile(Frontend& fe, const StartOptions& options, const std::string& problem) {
    std::string text = problem + ": it is left as it is, and the program stops";
    fe.ShowMessage(text + ".", ProgramTitle, MessageIcon::Error);
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    if (options.fail) options.fail("isopow: " + text);
    SetCurrentFrontend(nullptr);
    return 1;
}

}  // namespace

// Reads switches from the left and stops at the first text that begins with neither / nor -. A
// switch is two characters long, W alone takes a value, and the last W wins. The blank after W is
// optional: `/W/data` gives /data, and `-w "/data/a b" /x` gives "/data/a b". A missing closing
// quote takes the rest of the line, and a W with nothing after it gives an empty name, which
// RunProgram ignores.
std::optional<std::string> ParseWorkingDirectory(std::string_view line) {
    std::optional<std::string> dir;
    size_t i = 0;
    const size_t n = line.size();
    while (i < n && (line[i] == '/' || line[i] == '-')) {
        const char letter = i + 1 < n ? line[i + 1] : '\0';
        i = std::min(n, i + 2);
        if (letter == 'W' || letter == 'w') {
            while (i < n && IsBlank(line[i])) ++i;
            if (i < n && line[i] == '"') {
                const size_t close = line.find('"', ++i);
                dir = std::string(line.substr(i, close == std::string_view::npos ? n - i : close - i));
                i = close == std::string_view::npos ? n : close + 1;
            } else {
                size_t end = i;
                while (end < n && !IsBlank(line[end])) ++end;
                dir = std::string(line.substr(i, end - i));
                i = end;
            }
        }
        while (i < n && IsBlank(line[i])) ++i;
    }
    return dir;
}

int32_t ComputeInstanceId(std::string_view directory, int32_t cpuNumber) {
    uint32_t h = 0;
    for (char c : directory.substr(0, 258))
        h = h * 17u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    return static_cast<int32_t>(h + static_cast<uint32_t>(cpuNumber));
}

std::string EncodeRequest(const Handover& request) {
    switch (request.kind) {
        // Cut at the first CR or LF to keep the request on one line; with neither present
        // find_first_of gives npos and the whole text stays.
        case Handover::Add: return "ADD " + request.text.substr(0, request.text.find_first_of("\r\n"));
        case Handover::Sum: return "SUM " + request.text.substr(0, request.text.find_first_of("\r\n"));
        case Handover::Status: return "STATUS";
        case Handover::Stop: return "STOP";
        case Handover::Continue: return "CONTINUE";
        case Handover::Connect: return "CONNECT";
        case Handover::Show: break;
    }
    // RunProgram encodes a start without a request as Show too, so starting the program twice
    // brings the running window forward.
    return "SHOW";
}

std::string HandleRequest(const std::string& request) {
    if (request == "SHOW") {
        if (Frontend* fe = CurrentFrontend()) fe->ActivateWindow();
        return {};
    }
    if (request.rfind("ADD ", 0) == 0) {
        const std::string line = request.substr(4);
        // Checked as the queue will check it: a line it would remove is
        // never stored.
        WorkItem item;
        std::string error;
        if (CheckWorkLine(FitLine(line), item, error) == WorkNone) return Refusal(error);
        const bool added = g_serving ? AddWorkItem(line) : AppendWorkLine(line);
        if (added) return "Added to the work queue: " + FitLine(line) + "\n";
        return Refusal(WorkQueueFull() ? "The work queue is full.\n"
                                       : "The work queue file WORKSUM.INI cannot be written: nothing was added.\n");
    }
    if (request.rfind("SUM ", 0) == 0) {
        if (!g_sumHandler) return Refusal("Sums cannot be counted here.\n");
        return g_sumHandler(request.substr(4), g_serving);
    }
    if (request == "STATUS") return QueueStatusText() + "\n";
    if (request == "CONTINUE") {
        if (!g_serving) return NoInstanceToContinue + "\n";
        if (Computation.sumActive || Computation.timerActive || Computation.computeActive)
            return "The computation is already running.\n";
        StartComputation();
        return "Continuing the computation.\n";
    }
    if (request == "CONNECT") {
        if (!g_serving) return Refusal(NoInstanceToConnect + "\n");
        auto answer = RequestContactNow();
        return answer ? *answer : Refusal("This program has no network client.\n");
    }
    if (request == "STOP") {
        if (!Computation.sumActive && !Computation.timerActive && !Computation.computeActive)
            return "No computation is running.\n";
        StopComputation();
        return "Stopping the computation.\n";
    }
    return Refusal("Unknown request.\n");
}

std::string Refusal(const std::string& reason) { return RefusalMark + reason; }

void RegisterSumRequestHandler(SumRequestHandler handler) { g_sumHandler = handler; }

void PrepareShutdown() {
    Frontend* fe = CurrentFrontend();
    ShuttingDown = 1;
    StopComputation();
    if (fe) {
        if (auto rect = fe->NormalPlacement()) {
            SetSettingInt("Left", rect->left);
            SetSettingInt("Top", rect->top);
            SetSettingInt("Right", rect->right);
            SetSettingInt("Bottom", rect->bottom);
        }
    }
    UpdateTrayIcon(TrayDelete, "");
    // The workers still reach the front-end until they have ended: a result
    // found on the way to the stop is shown as well as recorded.
    WaitForThreads();
    SetCurrentFrontend(nullptr);
    FlushWorkQueue();
}

int RunProgram(Frontend& fe, const StartOptions& options) {
    auto fail = [&](const std::string& why) {
        if (options.fail) options.fail(why);
        return 1;
    };
    // The program's own folder is the working directory unless /W names one;
    // a relative folder is taken from where the program was started.
    const std::string startedIn = platform::CurrentDirectory();
    const std::string home = Folder(options.programPath);
    if (!home.empty()) platform::ChangeDirectory(home);
    if (!fe.CreateMainWindow()) return 0;
    auto dir = options.workingDirectory ? options.workingDirectory : ParseWorkingDirectory(options.commandLine);
    if (dir && !dir->empty()) {
        if (dir->front() != '/' && !startedIn.empty()) *dir = startedIn + "/" + *dir;
        if (!platform::ChangeDirectory(*dir))
            return fail(
                Format("isopow: cannot enter the working directory '%s': %s", dir->c_str(), std::strerror(errno)));
    }
    ResetLineFiles();
    SetCurrentFrontend(&fe);

    CpuNumber = GetSettingInt("CpuNumber", 0);
    if (const std::string problem = LineFileProblem(SettingsFileName); !problem.empty())
        return RefuseUnreadFile(fe, options, problem);
    const std::string directory = platform::CurrentDirectory();
    InstanceId = ComputeInstanceId(directory, CpuNumber);
    const auto folder = FolderKeyOf(".");
    if (!folder) {
        SetCurrentFrontend(nullptr);
        return 0;
    }
    const bool onFiles = options.request && options.request->kind != Handover::Show;
    Meeting meeting = MeetInstance(options, *folder, directory, onFiles);
    if (!meeting.presence) {
        SetCurrentFrontend(nullptr);
        if (!meeting.delivery || !options.request) return 0;
        if (onFiles && ClosingAnswered(meeting))
            return fail(
                "isopow: the instance running in this folder is closing and has not ended in time; nothing "
                "was done");
        switch (meeting.delivery->result) {
            case Delivery::Answered: return GiveAnswer(options, meeting.delivery->answer);
            case Delivery::Broken:
                return fail(
                    "isopow: the instance running in this folder did not answer; the request may have "
                    "been carried out");
            default: return fail("isopow: the instance running in this folder did not answer");
        }
    }
    platform::CatchShutdownSignals();
    if (const std::string problem = LineFileProblem(WorkFileName); !problem.empty())
        return RefuseUnreadFile(fe, options, problem);
    if (onFiles) {
        const int code = RequestOnFiles(options);
        SetCurrentFrontend(nullptr);
        FreeLineFiles();
        return code;
    }
    g_serving = true;
    Presence& presence = *meeting.presence;
    presence.Serve([&fe](const std::string& request) { return AnswerOnMainThread(fe, request); });
    // Temporary files of writes that a kill cut short.
    platform::RemoveStaleTemporaryFiles(".");

    LoadSettings();
    std::optional<WindowRect> placement;
    if (WindowLeft || WindowTop || WindowRight || WindowBottom)
        placement = WindowRect{WindowLeft, WindowTop, WindowRight, WindowBottom};
    ShowState show = ShowState::Normal;
    if (CountWorkItems() >= 1) {
        show = HideIcon || TrayIcon ? ShowState::Hidden : ShowState::Minimised;
        fe.PostCommand(CommandContinue);
    }
    fe.PrepareFirstShow(show, placement);
    UpdateTrayIcon(TrayAdd, ProgramTitle);
    fe.SetIconChecks(TrayIcon != 0, HideIcon != 0);
    ReadAutostartState();
    if (CpuType == 0 || CpuSpeed == 0) {
        const int32_t before = CpuNumber;
        IdentifyProcessor();
        // A processor chosen before the first start (isopow@N writes
        // CpuNumber=N into a new folder) stays the instance's.
        if (before != 0) CpuNumber = before;
        // Later starts take the name of the new processor number as soon as
        // it is written: answer under it first, and still under the old one
        // for a start that read the file before.
        if (CpuNumber != before) presence.AddProcessor(CpuNumber);
        SetSettingInt("CpuType", CpuType);
        SetSettingInt("CpuSpeed", CpuSpeed);
        SetSettingInt("CpuNumber", CpuNumber);
        SetSettingInt("Cpus", Cpus);
    }
    if (UserName.Empty()) {
        if (auto owner = platform::RegisteredOwner()) {
            UserName.Set(*owner);
            SetSetting("UserName", UserName.Get());
        }
    }
    if (AutoInstall == 0) FirstRunActions(fe);
    fe.UpdateInstallMenu(Installed);
    fe.UpdateNetworkMenu(DIALUP != 0);
    if (Server != 0) StartStartupService(StartupService::Server);
    if (WorkPower >= 0 && DIALUP != 0) StartStartupService(StartupService::Client);

    const int code = fe.RunMainLoop();

    if (!ShuttingDown) PrepareShutdown();
    presence.Close();
    g_serving = false;
    JoinComputationThreads();
    FreeLineFiles();
    // A result that could not be recorded is work left undone.
    return code == 0 && RecordFailureLatched() ? 1 : code;
}

}  // namespace isopow
