#pragma once
// A language label: the text of its key in the current language (the key
// itself when there is none), in its colour and font class, aligned as set;
// alignments 3 to 5 are 0 to 2 for right-to-left text. A text too long for
// the label ends in an ellipsis.
#include <QFont>
#include <QWidget>

#include "language_book.hpp"
#include "widget_child.hpp"

namespace mirovandel::panel {

class LanguageLabelWidget final : public QWidget, public LanguageLabel, public WidgetChild {
    Q_OBJECT
  public:
    // index 1 to 16 for the line labels, 0 for the page title.
    LanguageLabelWidget(int index, const LanguageBook& book, float twipsPerPixel,
                        QWidget* parent = nullptr);

    void TextSchluessel(const std::string& key) override;
    void Schriftfarbe(std::int32_t farbe) override;
    Variant GetMember(const std::string& name) const override;
    void SetMember(const std::string& name, const Variant& value) override;
    void restoreDesign() override;

    int index() const { return index_; }
    const std::string& textKey() const { return key_; }
    // The whole text and what is on screen (elided where too long).
    QString text() const { return text_; }
    QString shownText() const;
    std::int32_t colour() const { return colour_; }
    // Draws the control's grey of a locked line dark enough to read (isa101).
    void setReadableGrey(bool on) {
        readableGrey_ = on;
        update();
    }
    int alignment() const { return alignment_; }

  signals:
    void mouseDown(int index);

  protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void fontSizeChanged(float points) override;

  private:
    void refreshText();
    int index_;
    const LanguageBook& book_;
    std::string key_;
    QString text_;
    std::int32_t colour_ = 0;
    bool readableGrey_ = false;
    Variant fontClass_ = Variant::null();
    std::int16_t alignment_ = 0;
    // shownText for the text, room and face it was last laid out for: every
    // repaint asks for it again.
    mutable QString shown_, shownFor_;
    mutable int shownRoom_ = -1;
    mutable QFont shownFont_;
};

}  // namespace mirovandel::panel
