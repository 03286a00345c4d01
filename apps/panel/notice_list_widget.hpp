#pragma once
// Every notice on the board (hostkit/notices.hpp), opened from the notice
// bar: newest first, each whole in its kind's look with its time, how often
// it came, its lead and its cause, and an acknowledge key for a failure or a
// warning. It stands over the page between header and footer until the
// operator closes it; it follows the board while open.
#include <QWidget>

#include "hostkit/notices.hpp"

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace mirovandel::panel {

class LanguageBook;

class NoticeListWidget final : public QWidget {
    Q_OBJECT
  public:
    NoticeListWidget(HostNotices& notices, const LanguageBook& book, QWidget* parent = nullptr);

    void setSizes(int textPixels, int targetPixels);
    // Builds the rows anew from the board; closes itself when it is empty.
    void refresh();

    int rows() const { return static_cast<int>(rows_.size()); }
    // Row i (0: the newest): its lead, its cause (nullptr without one) and
    // its acknowledge key (nullptr for information).
    const QLabel* leadAt(int i) const { return rows_.at(static_cast<std::size_t>(i)).lead; }
    const QLabel* causeAt(int i) const { return rows_.at(static_cast<std::size_t>(i)).cause; }
    QPushButton* acknowledgeKeyAt(int i) const { return rows_.at(static_cast<std::size_t>(i)).ack; }
    QPushButton& closeKey() const { return *close_; }

  private:
    HostNotices& notices_;
    const LanguageBook& book_;
    QLabel* heading_;
    QPushButton* close_;
    QScrollArea* scroll_;
    struct Row {
        const QLabel* lead;
        const QLabel* cause;
        QPushButton* ack;
    };
    std::vector<Row> rows_;
    int textPixels_ = 20;
    int targetPixels_ = 48;
};

}  // namespace mirovandel::panel
