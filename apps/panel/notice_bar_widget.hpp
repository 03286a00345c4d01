#pragma once
// The bar in the header band that shows the operator's notices
// (hostkit/notices.hpp): the most urgent one (the latest failure, else the
// latest warning, else the latest information) in its kind's look, its lead
// sentence first and the technical cause second and smaller, both wrapped
// whole; a key that lists every notice (NoticeListWidget) and, for a
// failure or warning, a key to acknowledge it. Hidden while there is none.
// It stands where the header makes room for it, never over machine, page,
// the state line, the title or a line of the page.
#include <QWidget>

#include "hostkit/notices.hpp"

class QLabel;
class QPushButton;
class QTimer;

namespace mirovandel::panel {

class LanguageBook;

class NoticeBarWidget final : public QWidget {
    Q_OBJECT
  public:
    NoticeBarWidget(HostNotices& notices, const LanguageBook& book, QWidget* parent = nullptr);

    // Sizes for the screen: the text's pixel size and the keys' least side.
    void setSizes(int textPixels, int targetPixels);
    // Where the bar may stand.
    void setBand(const QRect& band);
    // Shows the board as it is now.
    void refresh();

    // The notice shown, or nullptr.
    const Notice* current() const;
    const QLabel& text() const { return *lead_; }
    const QLabel& causeText() const { return *cause_; }
    QPushButton& acknowledgeKey() const { return *ack_; }
    QPushButton& listKey() const { return *list_; }
    // Whether lead and cause stand whole in the bar (else the list has them).
    bool whole() const { return whole_; }

  signals:
    // The operator asked for every notice (the list key, or a tap on the text).
    void listRequested();

  protected:
    void mousePressEvent(QMouseEvent* event) override;

  private:
    // The largest sizes, down to a floor, at which lead and cause fit.
    void fit(const QString& lead, const QString& cause, int width, int height);

    HostNotices& notices_;
    const LanguageBook& book_;
    QLabel* lead_;
    QLabel* cause_;
    QPushButton* list_;
    QPushButton* ack_;
    QTimer* expiry_;
    QRect band_;
    int textPixels_ = 20;
    bool whole_ = true;
};

// The look of a kind: background and text colour.
struct KindLook {
    QColor back, ink;
};
KindLook kindLook(NoticeKind kind);

// text with a break opportunity inside every run of 24 characters without
// one, so that a long path or number wraps instead of running out of sight.
QString breakable(const QString& text);

}  // namespace mirovandel::panel
