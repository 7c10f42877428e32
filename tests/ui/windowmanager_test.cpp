// The desktop window under a real window manager: a private Xvfb display
// with openbox, where a window is placed when the manager maps it (the
// offscreen platform of the other window tests places it at once).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/commands.h"
#include "tests/ui/qtmain.h"
#include "tests/support/corefixture.h"
#include "tests/ui/modal.h"
#include "ui/desktop/commandtable.h"
#include "ui/desktop/desktopfrontend.h"
#include "ui/desktop/mainwindow.h"

namespace isopow::test {
namespace {

// Starts `argv` with standard output and error to /dev/null (and `keep` as
// its only other open descriptor); its process id, or -1.
pid_t Spawn(const std::vector<std::string>& argv, int keep = -1) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != keep) ::close(fd);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
}

void Stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

// A display of its own with openbox managing it; `error` says why not.
class ManagedDisplay {
public:
    bool Start(std::string& error) {
        int fds[2];
        if (::pipe(fds) != 0) return Fail(error, "no pipe");
        xvfb_ = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
                      fds[1]);
        ::close(fds[1]);
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (number.empty()) return Fail(error, "Xvfb did not start (package xvfb)");
        name_ = ":" + number;
        ::setenv("DISPLAY", name_.c_str(), 1);
        wm_ = Spawn({"openbox"});
        // The manager is up once it has named itself on the root window.
        // One that ends first is started again: with many of these tests
        // at once, openbox now and then gives up on its first try.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int tries = 1;
        while (std::chrono::steady_clock::now() < deadline) {
            if (std::system("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'") == 0) return true;
            int status;
            if (::waitpid(wm_, &status, WNOHANG) == wm_) {
                wm_ = -1;
                if (++tries > 5) return Fail(error, "openbox did not start (package openbox)");
                wm_ = Spawn({"openbox"});
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return Fail(error, "openbox did not take the display (packages openbox, x11-utils)");
    }
    ~ManagedDisplay() {
        Stop(wm_);
        Stop(xvfb_);
    }

private:
    static bool Fail(std::string& error, const char* why) {
        error = why;
        return false;
    }
    pid_t xvfb_ = -1, wm_ = -1;
    std::string name_;
};

std::string g_displayError;

class WindowManagerTest : public CoreTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(g_displayError.empty()) << g_displayError;
        CoreTest::SetUp();
        ASSERT_TRUE(desktop.CreateMainWindow());
        SetCurrentFrontend(&desktop);
    }
    void TearDown() override {
        Pump([] { return false; }, std::chrono::milliseconds(50));
        CoreTest::TearDown();
    }
    // Processes events until `done` holds or `most` passes.
    static bool Pump(const std::function<bool()>& done, std::chrono::milliseconds most = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + most;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return true;
    }
    static QPoint Centre(const QRect& r) { return r.topLeft() + QPoint(r.width() / 2, r.height() / 2); }

    ui::DesktopFrontend desktop;
};

TEST_F(WindowManagerTest, TheFirstStartsUserInformationOpensCentredOverTheWindowWhereTheManagerPutIt) {
    // As a first start does: the window shown where the manager wants it,
    // the dialog asked for at once.
    desktop.PrepareFirstShow(ShowState::Normal, std::nullopt);
    // The manager has placed the window away from the corner, and the
    // dialog's centre is the window's (their title bars, which the window
    // system may not have told of yet, differ by some pixels). The places
    // reach this process in events: the dialog's loop waits for them.
    bool centred = false;
    QRect window, box;
    ModalScript script({[&](QWidget* d) {
        centred = Pump([&] {
            window = desktop.Window()->geometry();
            box = d->geometry();
            const QPoint offset = Centre(box) - Centre(window);
            return window.topLeft() != QPoint(0, 0) && std::abs(offset.x()) <= 4 && std::abs(offset.y()) <= 32;
        });
        static_cast<QDialog*>(d)->reject();
    }});
    desktop.PostCommand(ui::CmdUserInformation);
    ASSERT_TRUE(Pump([&] { return script.AllRun() && QApplication::activeModalWidget() == nullptr; }));
    EXPECT_EQ(script.titles, std::vector<std::string>{"User Information"});
    EXPECT_TRUE(centred) << "window " << window.x() << "," << window.y() << " box " << box.x() << "," << box.y();
}

}  // namespace
}  // namespace isopow::test

// The system's D-Bus library, which Qt loads on a real display, keeps a buffer
// to the end of the process: no leak of ours (read by LeakSanitizer).
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

int main(int argc, char** argv) {
    // Listing the tests (at build time) needs no display.
    bool listing = false;
    for (int i = 1; i < argc; ++i) listing = listing || std::string(argv[i]) == "--gtest_list_tests";
    isopow::test::ManagedDisplay display;
    if (listing) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else if (display.Start(isopow::test::g_displayError)) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    return isopow::test::RunWindowTests(argc, argv, "wm-test");
}
