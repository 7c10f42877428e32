#pragma once
// The Morpion window: the board of the run's game, played with the mouse
// (moves alone drive it: the button state is read from each move), and the
// right-button popup with Take Back, New, Toggle Show Moves, Save Game, Load
// Game and Play Random Game.
#include <QPointer>
#include <QWidget>

class QMenu;

namespace isopow::ui {

class MorpionWindow : public QWidget {
    Q_OBJECT
public:
    // A top-level window of its own; its file dialogs are centred over
    // `main` while `main` is shown.
    explicit MorpionWindow(QWidget* main);

    // The Play Morpion command: back to the idle mouse mode, shown normally
    // and in front.
    void Open();
    // Carries out a command of the popup.
    void RunCommand(int command);
    // A fresh popup menu, as the right button opens it (the caller owns it).
    QMenu* BuildPopup();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void ShowPopup(const QPoint& global);
    void SaveToFile();
    void LoadFromFile();

    QPointer<QWidget> main_;
};

}  // namespace isopow::ui
