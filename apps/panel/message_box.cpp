#include "message_box.hpp"

#include <QGuiApplication>
#include <QMessageBox>

namespace mirovandel::panel {

void PanelMessageBox::Show(const std::string& text) {
    ++shown_;
    if (unattended_) {
        if (log_) log_("message: " + text);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(),
                    QString::fromStdString(text), QMessageBox::Ok, parent_);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

}  // namespace mirovandel::panel
