/*
 * Turns stop signals into a record of the first one and bytes on a pipe, which is made before the
 * handler is installed and kept for later catches.
 */
#include "platform/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace isopow::platform {
namespace {

constexpr int StopSignals[] = {SIGINT, SIGTERM, SIGHUP};

int g_pipe[2] = {-1, -1};
volatile sig_atomic_t g_caught = 0;
std::atomic<bool> g_catching{false};

void OnSignal(int sig) {
    // The interrupted code may be about to read errno, which write can change.
    const int saved = errno;
    if (g_caught == 0) g_caught = sig;
    const unsigned char byte = static_cast<unsigned char>(sig);
    // The pipe does not block: when it is full the byte is lost, but g_caught is already set.
    if (g_pipe[1] >= 0) [[maybe_unused]]
        auto n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

void SetActions(void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : StopSignals) sigaction(sig, &action, nullptr);
}

}  // namespace

bool CatchShutdownSignals() {
    if (g_catching) return true;
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    SetActions(OnSignal);
    g_catching = true;
    return true;
}

int ShutdownSignalFd() { return g_catching ? g_pipe[0] : -1; }

int CaughtShutdownSignal() { return g_caught; }

void ReleaseShutdownSignals(bool raiseCaught) {
    if (!g_catching) return;
    // The defaults must return before the raise, or OnSignal would catch it again.
    SetActions(SIG_DFL);
    g_catching = false;
    if (raiseCaught && g_caught != 0) ::raise(g_caught);
}

}  // namespace isopow::platform
