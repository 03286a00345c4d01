#pragma once
// The bar across the page under its header that shows the operator's notices
// (hostkit/notices.hpp): the latest one with its time, how many more there
// are, and a key to acknowledge it. Hidden while there is none. Readable at
// a metre; its key is a touch target.
#include <QWidget>

#include "hostkit/notices.hpp"

class QLabel;
class QPushButton;

namespace mirovandel::panel {

class LanguageBook;

class NoticeBarWidget final : public QWidget {
    Q_OBJECT
  public:
    NoticeBarWidget(HostNotices& notices, const LanguageBook& book, QWidget* parent = nullptr);

    // Sizes for the screen: the text's pixel size and the key's least side.
    void setSizes(int textPixels, int targetPixels);
    // Where the bar stands: just under the header.
    void setTop(int y);
    // Shows the board as it is now.
    void refresh();

    const QLabel& text() const { return *text_; }
    QPushButton& acknowledgeKey() const { return *ack_; }

  private:
    HostNotices& notices_;
    const LanguageBook& book_;
    QLabel* text_;
    QPushButton* ack_;
    int top_ = 0;
};

}  // namespace mirovandel::panel
