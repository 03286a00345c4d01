#pragma once
// The bar over the page's header band that shows the operator's notices
// (hostkit/notices.hpp): the latest one with its time, how many more there
// are, and a key to acknowledge it. Hidden while there is none. Readable at
// a metre; its key is a touch target. It stays above the first line, so that
// no switch and no label is ever under it.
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
    // Where the bar may stand: the band above the page's lines.
    void setBand(const QRect& band);
    // Shows the board as it is now.
    void refresh();

    const QLabel& text() const { return *text_; }
    QPushButton& acknowledgeKey() const { return *ack_; }

  signals:
    // The bar came or went.
    void shownChanged(bool shown);

  protected:
    void showEvent(QShowEvent*) override { emit shownChanged(true); }
    void hideEvent(QHideEvent*) override { emit shownChanged(false); }

  private:
    HostNotices& notices_;
    const LanguageBook& book_;
    QLabel* text_;
    QPushButton* ack_;
    QRect band_;
};

}  // namespace mirovandel::panel
