#pragma once
// A dialog's refused input: the core's message in a warning box with the
// dialogs' caption, centred like every box.
#include <string>

class QWidget;

namespace isopow::ui {

void ShowRefusal(QWidget* main, const std::string& message);

}  // namespace isopow::ui
