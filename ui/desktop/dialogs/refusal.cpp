/*
 * Converts the message from UTF-8 and shows it as a warning box for main.
 */
#include "ui/desktop/dialogs/refusal.h"

#include "core/dialogs.h"
#include "ui/desktop/centring.h"

namespace isopow::ui {

void ShowRefusal(QWidget* main, const std::string& message) {
    ShowMessage(main, QMessageBox::Warning, DialogCaption, QString::fromStdString(message));
}

}  // namespace isopow::ui
