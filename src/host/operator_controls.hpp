#pragma once
// The host's ready-made operator controls as the control uses them. Events
// (TasteClick, SchalterGedrückt, MouseDown, EingabeFertig, LostFocus, the
// timer tick) are raised by the host calling the matching handler of
// ControlInstance (control_api.hpp) on the user-interface thread.
#include <cstdint>
#include <memory>
#include <string>

#include "host/child_control.hpp"
#include "host/variant.hpp"

namespace mirovandel {

// "OrvemFußzeile.Fußzeile": keys 1 to 11.
class FooterBar : public virtual ChildControl {
  public:
    virtual void TasteFreigabe(std::uint8_t taste, bool freigabe) = 0;
    virtual void TasteTextNr(std::uint8_t taste, std::int16_t textNr) = 0;
    virtual void TasteFarbe(std::uint8_t taste, std::int32_t farbe) = 0;
    // A name relative to the visualisation's base directory; the bar resolves it.
    virtual void TasteBild(std::uint8_t taste, const std::string& bild) = 0;
    // The colour last given to the key, as a 32-bit integer Variant.
    virtual Variant HoleTasteFarbe(std::int16_t taste) = 0;
};

// "OrvemSchalter.Schalter": one instance of the control array 1 to 16.
class Switch : public virtual ChildControl {
  public:
    // A 32-bit integer (0 off, non-zero on) or a Boolean.
    virtual void Zustand(const Variant& zustand) = 0;
    virtual void Freigabe(bool freigabe) = 0;
    virtual bool Freigabe() const = 0;  // what was last set
    virtual void Markiert(bool markiert) = 0;
};

// "OrvemIniEingabe.IniEingabe": edits Min, Max and the password level of one
// line within AbsMin..AbsMax. Getters return what the operator entered.
class InputField : public virtual ChildControl {
  public:
    virtual void Kennung1(const std::string& v) = 0;
    virtual void Kennung2(const std::string& v) = 0;
    virtual void PassStufe(std::int16_t v) = 0;
    virtual Variant PassStufe() const = 0;
    virtual void Max(double v) = 0;
    virtual Variant Max() const = 0;
    virtual void Min(double v) = 0;
    virtual Variant Min() const = 0;
    virtual void AbsMax(double v) = 0;
    virtual void AbsMin(double v) = 0;
    virtual void Aktiv(bool v) = 0;
    virtual Variant Aktiv() const = 0;
    // The switch of the edited line, by reference (not owned).
    virtual void Bezugsobjekt(Switch* schalter) = 0;
};

// "ZAVLanguageLib.ZAVIndex": shows the text of a key in the current language.
// Its TypeName is "VWSIndex"; FontClass and Alignment are reached by name.
class LanguageLabel : public virtual ChildControl {
  public:
    virtual void TextSchluessel(const std::string& key) = 0;
    virtual void Schriftfarbe(std::int32_t farbe) = 0;
};

// "ZAVLanguageLib.ZAVLangSelect": invisible; looks texts up by key.
class LanguageSelector {
  public:
    virtual ~LanguageSelector() = default;
    virtual Variant Sprachtext(const std::string& key) = 0;
};

// "OrvemHeader.Header": only placed.
class Header : public virtual ChildControl {};

// The control's cycle timer; ticks arrive as ControlInstance::TimerZyklus_Timer
// on the user-interface thread, only while enabled.
class Timer {
  public:
    virtual ~Timer() = default;
    virtual void Interval(std::int32_t ms) = 0;
    virtual std::int32_t Interval() const = 0;
    virtual void Enabled(bool enabled) = 0;
    virtual bool Enabled() const = 0;
};

// A loaded picture; what it holds is the loader's business.
class Picture {
  public:
    virtual ~Picture() = default;
};

// The control's own surface: its size, drawing settings and the line method.
class DrawingSurface {
  public:
    virtual ~DrawingSurface() = default;
    virtual float Width() const = 0;
    virtual void Width(float twips) = 0;
    virtual float Height() const = 0;
    virtual void Height(float twips) = 0;
    virtual void AutoRedraw(bool on) = 0;  // on: drawings go to the persistent background
    virtual void DrawWidth(std::int16_t pixels) = 0;
    virtual void DrawMode(std::int16_t mode) = 0;    // 13 copy pen
    virtual void DrawStyle(std::int16_t style) = 0;  // 0 solid, 2 dotted
    virtual void BackgroundPicture(std::shared_ptr<Picture> picture) = 0;
    // A line, or with box the outline of the rectangle with these corners.
    virtual void Line(float x1, float y1, float x2, float y2, std::int32_t colour, bool box) = 0;
};

// A modal message box with an OK button only; returns when it is confirmed.
class MessageBox {
  public:
    virtual ~MessageBox() = default;
    virtual void Show(const std::string& text) = 0;
};

// Loads bitmap, icon, metafile, GIF and JPEG files; throws VbError on failure.
class PictureLoader {
  public:
    virtual ~PictureLoader() = default;
    virtual std::shared_ptr<Picture> Load(const std::string& path) = 0;
};

}  // namespace mirovandel
