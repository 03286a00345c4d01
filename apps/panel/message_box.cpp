#include "message_box.hpp"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>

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
    if (text_ > 0) {
        QFont f = box.font();
        f.setPixelSize(text_);
        box.setFont(f);
    }
    if (target_ > 0) box.button(QMessageBox::Ok)->setMinimumSize(target_ * 2, target_);
    box.exec();
}

}  // namespace mirovandel::panel
