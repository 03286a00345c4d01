#pragma once
// Operator controls without a screen: each keeps the state the control gives
// it, starts at its stored design place, and tells an optional Recorder of
// every call in order. The headless host shows them; the tests read the
// record. A Recorder can also make chosen members fail.
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/control_api.hpp"
#include "host/design_places.hpp"

namespace mirovandel::headless {

class Recorder {
  public:
    // Records "<object>.<member> <args>" and throws VbError when
    // "<object>.<member>" is in failOn, or when it is call number failAt
    // (counted from 1 by `counted`; 0 fails none), or any later call while
    // failAfter is set.
    void call(const std::string& object, const std::string& member, const std::string& args = {});
    std::vector<std::string> calls;
    std::set<std::string> failOn;
    long counted = 0;
    long failAt = 0;
    bool failAfter = false;
};

std::string describe(const Variant& v);

class Child : public virtual ChildControl {
  public:
    // Starts at place (host/design_places.hpp).
    Child(Recorder* rec, std::string name, const DesignPlace& place);

    float Left() const override { return left_; }
    void Left(float v) override;
    float Top() const override { return top_; }
    void Top(float v) override;
    float Width() const override { return width_; }
    void Width(float v) override;
    float Height() const override { return height_; }
    void Height(float v) override;
    void Visible(bool v) override;
    void SetFocus() override;
    float FontSize() const override;
    void FontSize(float v) override;
    std::string TypeName() const override { return typeName_; }

    const std::string& name() const { return name_; }
    bool visible() const { return visible_; }
    bool focused() const { return focused_; }
    void loseFocus() { focused_ = false; }
    std::optional<float> fontSize() const { return fontSize_; }

  protected:
    void record(const std::string& member, const std::string& args = {}) const;
    Recorder* rec_;
    std::string name_;

  private:
    std::string typeName_;
    float left_, top_, width_, height_;
    std::optional<float> fontSize_;
    bool visible_ = true;
    bool focused_ = false;
};

struct FooterKey {
    bool enabled = false;
    std::int32_t colour = 0xC0C0C0;
    std::optional<std::int16_t> textNr;
    std::optional<std::string> picture;
};

class Footer final : public FooterBar, public Child {
  public:
    explicit Footer(Recorder* rec);
    void TasteFreigabe(std::uint8_t taste, bool freigabe) override;
    void TasteTextNr(std::uint8_t taste, std::int16_t textNr) override;
    void TasteFarbe(std::uint8_t taste, std::int32_t farbe) override;
    void TasteBild(std::uint8_t taste, const std::string& bild) override;
    Variant HoleTasteFarbe(std::int16_t taste) override;
    // The operator presses key k: true when it is enabled (then TasteClick).
    bool press(int k) const;
    const FooterKey& key(int k) const;

  private:
    FooterKey& at(int k);
    std::array<FooterKey, 11> keys_;
};

class SwitchButton final : public Switch, public Child {
  public:
    SwitchButton(Recorder* rec, int index);
    void Zustand(const Variant& zustand) override;
    void Freigabe(bool freigabe) override;
    bool Freigabe() const override;
    void Markiert(bool markiert) override;
    const Variant& zustand() const { return zustand_; }
    bool markiert() const { return markiert_; }
    int index() const { return index_; }

  private:
    int index_;
    Variant zustand_{std::int32_t{0}};
    bool freigabe_ = true;
    bool markiert_ = false;
};

class Input final : public InputField, public Child {
  public:
    explicit Input(Recorder* rec);
    void Kennung1(const std::string& v) override;
    void Kennung2(const std::string& v) override;
    void PassStufe(std::int16_t v) override;
    Variant PassStufe() const override;
    void Max(double v) override;
    Variant Max() const override;
    void Min(double v) override;
    Variant Min() const override;
    void AbsMax(double v) override;
    void AbsMin(double v) override;
    void Aktiv(bool v) override;
    Variant Aktiv() const override;
    void Bezugsobjekt(Switch* schalter) override;

    // The operator's entry, refused as the real field would when the limits
    // leave AbsMin..AbsMax or Min exceeds Max; returns the refusal or "".
    std::string enter(double min, double max, std::int16_t pass);

    struct State {
        bool aktiv = false;
        double min = 0, max = 0, absMin = 0, absMax = 0;
        std::int16_t pass = 0;
        std::string kennung1, kennung2;
        Switch* bezugsobjekt = nullptr;
    };
    const State& state() const { return s_; }

  private:
    State s_;
};

class Label final : public LanguageLabel, public Child {
  public:
    Label(Recorder* rec, std::string name, const DesignPlace& place);
    void TextSchluessel(const std::string& key) override;
    void Schriftfarbe(std::int32_t farbe) override;
    Variant GetMember(const std::string& name) const override;
    void SetMember(const std::string& name, const Variant& value) override;
    const std::string& textKey() const { return textKey_; }
    std::int32_t colour() const { return colour_; }
    const Variant& fontClass() const { return fontClass_; }
    std::int16_t alignment() const { return alignment_; }

  private:
    std::string textKey_;
    std::int32_t colour_ = 0;
    Variant fontClass_ = Variant::null();
    std::int16_t alignment_ = 0;
};

class PageHeader final : public Header, public Child {
  public:
    explicit PageHeader(Recorder* rec);
};

// Texts by key; a key without a text gives the key itself.
class Texts final : public LanguageSelector {
  public:
    explicit Texts(Recorder* rec) : rec_(rec) {}
    Variant Sprachtext(const std::string& key) override;
    std::map<std::string, std::string> texts;

  private:
    Recorder* rec_;
};

class CycleTimer final : public Timer {
  public:
    explicit CycleTimer(Recorder* rec) : rec_(rec) {}
    void Interval(std::int32_t ms) override;
    std::int32_t Interval() const override { return interval_; }
    void Enabled(bool enabled) override;
    bool Enabled() const override { return enabled_; }

  private:
    Recorder* rec_;
    std::int32_t interval_ = 500;
    bool enabled_ = false;
};

struct DrawnLine {
    float x1, y1, x2, y2;
    std::int32_t colour;
    bool box;
    std::int16_t style;
    std::int16_t width;
    bool persistent;  // drawn with automatic redraw on
};

class Surface final : public DrawingSurface {
  public:
    explicit Surface(Recorder* rec) : rec_(rec) {}
    float Width() const override { return width_; }
    void Width(float twips) override;
    float Height() const override { return height_; }
    void Height(float twips) override;
    void AutoRedraw(bool on) override;
    void DrawWidth(std::int16_t pixels) override;
    void DrawMode(std::int16_t mode) override;
    void DrawStyle(std::int16_t style) override;
    void BackgroundPicture(std::shared_ptr<Picture> picture) override;
    void Line(float x1, float y1, float x2, float y2, std::int32_t colour, bool box) override;

    std::vector<DrawnLine> lines;
    std::shared_ptr<Picture> picture;

  private:
    Recorder* rec_;
    float width_ = 19200, height_ = 15360;
    bool autoRedraw_ = false;
    std::int16_t drawWidth_ = 1, drawMode_ = 13, drawStyle_ = 0;
};

// Answers every box at once and keeps its text.
class MessageLog final : public MessageBox {
  public:
    explicit MessageLog(Recorder* rec) : rec_(rec) {}
    void Show(const std::string& text) override;
    std::vector<std::string> texts;

  private:
    Recorder* rec_;
};

// Every child of one control instance, at its stored design place.
struct ControlSet {
    explicit ControlSet(Recorder* rec = nullptr);
    ControlParts parts();

    Footer footer;
    std::vector<std::unique_ptr<SwitchButton>> switches;  // [0] is Schalter(1)
    Input input;
    PageHeader header;
    std::vector<std::unique_ptr<Label>> labels;  // [0] is Beschriftung(1)
    Label title;
    Texts texts;
    CycleTimer timer;
    Surface surface;
};

}  // namespace mirovandel::headless
