#pragma once
// The footer key bar: eleven keys side by side across the bar, each with its
// picture, its caption (the text of its number in the current language) and
// its colour. Only a live key can be pressed (enabled by the control and
// configured by the line: a blank key does nothing the operator cannot see
// coming); the press shows at once and
// raises keyPressed when released over the key. Keys have no hover look: on
// a touch screen there is no hover.
#include <QImage>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>

#include "language_book.hpp"
#include "widget_child.hpp"

namespace mirovandel::panel {

class FooterBarWidget final : public QWidget, public FooterBar, public WidgetChild {
    Q_OBJECT
  public:
    // The picture of a relative name fitted into a box, empty when it cannot
    // be shown (the source logs that).
    using PictureSource = std::function<QImage(const std::string& name, QSize box)>;

    FooterBarWidget(const LanguageBook& book, PictureSource pictures, float twipsPerPixel,
                    QWidget* parent = nullptr);

    void TasteFreigabe(std::uint8_t taste, bool freigabe) override;
    void TasteTextNr(std::uint8_t taste, std::int16_t textNr) override;
    void TasteFarbe(std::uint8_t taste, std::int32_t farbe) override;
    void TasteBild(std::uint8_t taste, const std::string& bild) override;
    Variant HoleTasteFarbe(std::int16_t taste) override;

    // The operator presses key k (a function key, say): raises keyPressed
    // when it is live; true then.
    bool press(int k);

    struct Key {
        bool enabled = false;
        bool heldBack = false;
        std::int32_t colour = 0xC0C0C0;
        std::optional<std::int16_t> textNr;
        std::string picture;
    };
    const Key& key(int k) const;
    // Where key k stands in the bar, in the bar's pixels.
    QRect keyRect(int k) const;
    // The caption key k shows now ("" without a text number).
    QString caption(int k) const;
    // Whether the line gave key k anything: a picture that is not the empty
    // one, or a caption.
    bool configured(int k) const;
    // Enabled by the control, not held back by the host and configured by
    // the line: drawn raised, and the only kind a press goes through.
    bool live(int k) const;
    // The host holds key k back whatever the control set (Send while the
    // values are not current).
    void holdBack(int k, bool held);
    // Whether key k shows its picture (false: its caption in its place).
    bool showsPicture(int k);

    // The count of lines changed and not sent, shown over keys 10 and 11
    // (text: "%1 changed" in the operator's language); 0 shows nothing.
    void setPending(int count, const QString& text);
    QString pendingText() const { return pending_ > 0 ? pendingText_.arg(pending_) : QString(); }

  signals:
    void keyPressed(int key);
    // A press on a key the host holds back: the host tells the operator why.
    void heldBackPressed(int key);

  protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent*) override;

  private:
    Key& at(int k);
    int keyAt(QPoint pos) const;
    void updateKey(int k);
    QRect pictureBox(int k) const;
    void paintKey(QPainter& p, int k);
    const LanguageBook& book_;
    PictureSource pictures_;
    std::array<Key, 11> keys_;
    int held_ = 0;  // the key held down, 0 for none
    int pending_ = 0;
    QString pendingText_;
};

}  // namespace mirovandel::panel
