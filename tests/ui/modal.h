#pragma once
// Drives the modal windows that a test opens: each new modal window goes to
// the next step, once it is up and its own event loop runs (a step taken
// while the window is still being shown could be lost); one beyond the steps
// is closed. Every title, and a message box's text, is kept. Steps run in the
// window's loop and must not block. A window that stays up longer than the
// bound fails the test and is closed, so that its exec() returns instead of
// hanging the test.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace isopow::test {

class ModalScript {
public:
    using Step = std::function<void(QWidget*)>;
    struct Box {
        QString title, text;
    };

    explicit ModalScript(std::vector<Step> steps = {}, std::chrono::seconds bound = std::chrono::seconds(20))
        : steps_(std::move(steps)), bound_(bound), level_(QThread::currentThread()->loopLevel()) {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
        timer_.start();
    }

    bool AllRun() const { return next_ == steps_.size(); }
    std::vector<std::string> titles;
    std::vector<Box> boxes;

private:
    void Look() {
        QWidget* w = QApplication::activeModalWidget();
        // Only inside the window's exec(): its loop is one deeper than ours.
        if (!w || !w->isVisible() || QThread::currentThread()->loopLevel() <= level_) return;
        if (w == last_.data()) {
            if (std::chrono::steady_clock::now() - since_ > bound_) {
                ADD_FAILURE() << "the modal window \"" << w->windowTitle().toStdString() << "\" is still up after "
                              << bound_.count() << " s";
                Close(w);
                since_ = std::chrono::steady_clock::now();
            }
            return;
        }
        last_ = w;
        since_ = std::chrono::steady_clock::now();
        titles.push_back(w->windowTitle().toStdString());
        auto* box = qobject_cast<QMessageBox*>(w);
        boxes.push_back({w->windowTitle(), box ? box->text() : QString()});
        if (next_ < steps_.size()) {
            steps_[next_++](w);
        } else {
            Close(w);
        }
    }
    static void Close(QWidget* w) {
        if (auto* dialog = qobject_cast<QDialog*>(w)) {
            dialog->reject();
        } else {
            w->close();
        }
    }

    std::vector<Step> steps_;
    std::chrono::seconds bound_;
    int level_;
    size_t next_ = 0;
    QPointer<QWidget> last_;
    std::chrono::steady_clock::time_point since_;
    QTimer timer_;
};

}  // namespace isopow::test
