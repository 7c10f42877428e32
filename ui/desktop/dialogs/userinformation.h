#pragma once
// The User Information dialog: the user's names, the password, the
// processor and the connection to the work server.
#include <QDialog>
#include <map>

#include "core/dialogs.h"

class QLineEdit;
class QRadioButton;

namespace isopow::ui {

class UserInformationDialog : public QDialog {
    Q_OBJECT
public:
    explicit UserInformationDialog(QWidget* main);

    void accept() override;
    // After OK: the connection changed to one that is not Manual, so the
    // IsopowNet dialog opens next.
    bool OpensNetwork() const { return opensNetwork_; }

private:
    QLineEdit* Field(int id, const QString& text, int maxLength);
    UserFields Entered() const;

    QWidget* main_;
    std::map<int, QLineEdit*> fields_;
    std::map<int, QRadioButton*> cpus_, connections_;
    bool opensNetwork_ = false;
};

}  // namespace isopow::ui
