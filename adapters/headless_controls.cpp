/*
 * Keeps the state of the operator controls in memory: a setter reports the call to the Recorder
 * first and stores the value afterwards. A call that the Recorder makes fail therefore leaves the
 * stored value as it was. The Recorder pointer may be null, in which case nothing is logged and no
 * failure is provoked. The controls of a ControlSet share one Recorder, so its list shows the
 * order of calls across them, and parts hands out plain pointers to them for the code that drives
 * the controls.
 */
#include "adapters/headless_controls.hpp"

#include <cstdio>

namespace mirovandel::headless {
namespace {

std::string fmt(float v) {
    return formatNumber(static_cast<double>(v));
}
std::string fmtBool(bool b) {
    return b ? "True" : "False";
}

}  // namespace

std::string describe(const Variant& v) {
    switch (v.type()) {
        case Variant::Type::Empty:
            return "Empty";
        case Variant::Type::Null:
            return "Null";
        case Variant::Type::String:
            // Quotes keep the text "5" apart from the number 5 in the record.
            return '"' + v.toString() + '"';
        default:
            return v.toString();
    }
}

void Recorder::call(const std::string& object, const std::string& member, const std::string& args) {
    // The entry is added before any failure, so the record also shows the call that failed.
    calls.push_back(object + "." + member + (args.empty() ? "" : " " + args));
    // A failure by name comes before counting and so does not use up a number.
    if (failOn.count(object + "." + member) != 0)
        throw VbError(kServiceError, object + "." + member + " failed", object);
    ++counted;
    // With failAt 3 the third counted call throws; call 4 succeeds again unless failAfter is set.
    if (failAt > 0 && (counted == failAt || (failAfter && counted > failAt)))
        throw VbError(kServiceError,
                      "Call " + std::to_string(counted) + " failed on purpose: " + calls.back(),
                      object);
}

Child::Child(Recorder* rec, std::string name, const DesignPlace& place)
    : rec_(rec),
      name_(std::move(name)),
      typeName_(place.typeName),
      left_(place.left),
      top_(place.top),
      width_(place.width),
      height_(place.height),
      fontSize_(place.points) {}

void Child::record(const std::string& member, const std::string& args) const {
    if (rec_) rec_->call(name_, member, args);
}

void Child::Left(float v) {
    record("Left", fmt(v));
    left_ = v;
}
void Child::Top(float v) {
    record("Top", fmt(v));
    top_ = v;
}
void Child::Width(float v) {
    record("Width", fmt(v));
    width_ = v;
}
void Child::Height(float v) {
    record("Height", fmt(v));
    height_ = v;
}
void Child::Visible(bool v) {
    record("Visible", fmtBool(v));
    visible_ = v;
}
void Child::SetFocus() {
    record("SetFocus");
    focused_ = true;
}
float Child::FontSize() const {
    if (!fontSize_) throw VbError::lacksMember("Font");
    return *fontSize_;
}
void Child::FontSize(float v) {
    // Checked before recording: a control whose design place gives no font size has no Font, and
    // the attempt is neither logged nor counted.
    if (!fontSize_) throw VbError::lacksMember("Font");
    record("Font.Size", fmt(v));
    fontSize_ = v;
}

Footer::Footer(Recorder* rec) : Child(rec, "Fußzeile", kFooterPlace) {}

FooterKey& Footer::at(int k) {
    if (k < 1 || k > 11) throw VbError(kInvalidProcedureCall, "No footer key " + std::to_string(k));
    return keys_[static_cast<std::size_t>(k - 1)];
}
const FooterKey& Footer::key(int k) const {
    return const_cast<Footer*>(this)->at(k);
}

void Footer::TasteFreigabe(std::uint8_t taste, bool freigabe) {
    // The call is recorded before at checks the key, so a key number out of range still appears in
    // the record; this holds for the other key methods too.
    record("TasteFreigabe", std::to_string(taste) + "," + fmtBool(freigabe));
    at(taste).enabled = freigabe;
}
void Footer::TasteTextNr(std::uint8_t taste, std::int16_t textNr) {
    record("TasteTextNr", std::to_string(taste) + "," + std::to_string(textNr));
    at(taste).textNr = textNr;
}
void Footer::TasteFarbe(std::uint8_t taste, std::int32_t farbe) {
    record("TasteFarbe", std::to_string(taste) + "," + std::to_string(farbe));
    at(taste).colour = farbe;
}
void Footer::TasteBild(std::uint8_t taste, const std::string& bild) {
    record("TasteBild", std::to_string(taste) + "," + bild);
    at(taste).picture = bild;
}
Variant Footer::HoleTasteFarbe(std::int16_t taste) {
    record("HoleTasteFarbe", std::to_string(taste));
    return Variant(at(taste).colour);
}
bool Footer::press(int k) const {
    // The range test comes first because key throws for a number outside 1 to 11; here such a key
    // just counts as not enabled.
    return k >= 1 && k <= 11 && key(k).enabled;
}

SwitchButton::SwitchButton(Recorder* rec, int index)
    : Child(rec, "Schalter(" + std::to_string(index) + ")", switchPlace(index)), index_(index) {}

void SwitchButton::Zustand(const Variant& zustand) {
    // Set on every timer tick: format only when someone records.
    if (rec_) record("Zustand", describe(zustand));
    zustand_ = zustand;
}
void SwitchButton::Freigabe(bool freigabe) {
    record("Freigabe", fmtBool(freigabe));
    freigabe_ = freigabe;
}
bool SwitchButton::Freigabe() const {
    // Reading is neither logged nor counted, but it can be made to fail: "Schalter(3).Freigabe?"
    // in failOn does so for switch 3. The question mark keeps it apart from the setter.
    if (rec_ && rec_->failOn.count(name_ + ".Freigabe?") != 0)
        throw VbError(kServiceError, name_ + ".Freigabe failed", name_);
    return freigabe_;
}
void SwitchButton::Markiert(bool markiert) {
    record("Markiert", fmtBool(markiert));
    markiert_ = markiert;
}

Input::Input(Recorder* rec) : Child(rec, "IniEingabe", kInputFieldPlace) {}

void Input::Kennung1(const std::string& v) {
    record("Kennung1", v);
    s_.kennung1 = v;
}
void Input::Kennung2(const std::string& v) {
    record("Kennung2", v);
    s_.kennung2 = v;
}
void Input::PassStufe(std::int16_t v) {
    record("PassStufe", std::to_string(v));
    s_.pass = v;
}
Variant Input::PassStufe() const {
    // The question mark marks a read in the record; such reads are counted for failAt like writes.
    record("PassStufe?");
    return Variant(s_.pass);
}
void Input::Max(double v) {
    record("Max", formatNumber(v));
    s_.max = v;
}
Variant Input::Max() const {
    record("Max?");
    return Variant(s_.max);
}
void Input::Min(double v) {
    record("Min", formatNumber(v));
    s_.min = v;
}
Variant Input::Min() const {
    record("Min?");
    return Variant(s_.min);
}
void Input::AbsMax(double v) {
    record("AbsMax", formatNumber(v));
    s_.absMax = v;
}
void Input::AbsMin(double v) {
    record("AbsMin", formatNumber(v));
    s_.absMin = v;
}
void Input::Aktiv(bool v) {
    record("Aktiv", fmtBool(v));
    s_.aktiv = v;
}
Variant Input::Aktiv() const {
    record("Aktiv?");
    return Variant(s_.aktiv);
}
void Input::Bezugsobjekt(Switch* schalter) {
    // The cast serves only to find a name for the record; null or another kind of Switch gives
    // "?". The pointer is stored as received and not owned, so the switch must outlive its use.
    auto* button = dynamic_cast<SwitchButton*>(schalter);
    record("Bezugsobjekt", button ? button->name() : std::string("?"));
    s_.bezugsobjekt = schalter;
}

// Checks everything before storing, so a refused entry changes nothing. With AbsMin 0 and AbsMax
// 100, the range 0 to 100 is accepted, -5 to 50 is refused as outside and 60 to 40 as Min above
// Max. Both absolute limits start at 0, so they must be set before a wider range is accepted. The
// Recorder is not told.
std::string Input::enter(double min, double max, std::int16_t pass) {
    if (!s_.aktiv) return "the input field is not open";
    if (min < s_.absMin || max > s_.absMax)
        return "limits outside " + formatNumber(s_.absMin) + ".." + formatNumber(s_.absMax);
    if (min > max) return "Min above Max";
    s_.min = min;
    s_.max = max;
    s_.pass = pass;
    return {};
}

Label::Label(Recorder* rec, std::string name, const DesignPlace& place)
    : Child(rec, std::move(name), place) {}

void Label::TextSchluessel(const std::string& key) {
    record("TextSchluessel", key);
    textKey_ = key;
}
void Label::Schriftfarbe(std::int32_t farbe) {
    record("Schriftfarbe", std::to_string(farbe));
    colour_ = farbe;
}
// Alignment and FontClass are kept here and read without a record; other names go to the base
// class.
Variant Label::GetMember(const std::string& name) const {
    if (name == "Alignment") return Variant(alignment_);
    if (name == "FontClass") return fontClass_;
    return Child::GetMember(name);
}
void Label::SetMember(const std::string& name, const Variant& value) {
    if (name == "Alignment") {
        record("Alignment", describe(value));
        alignment_ = value.toInteger();
    } else if (name == "FontClass") {
        record("FontClass", value.toString());
        // Stored as text whatever type the value had.
        fontClass_ = Variant(value.toString());
    } else {
        Child::SetMember(name, value);
    }
}

PageHeader::PageHeader(Recorder* rec) : Child(rec, "Header", kHeaderPlace) {}

Variant Texts::Sprachtext(const std::string& key) {
    if (rec_) rec_->call("VWLanguage", "Sprachtext", key);
    auto it = texts.find(key);
    return Variant(it == texts.end() ? key : it->second);
}

void CycleTimer::Interval(std::int32_t ms) {
    if (rec_) rec_->call("TimerZyklus", "Interval", std::to_string(ms));
    interval_ = ms;
}
void CycleTimer::Enabled(bool enabled) {
    if (rec_) rec_->call("TimerZyklus", "Enabled", fmtBool(enabled));
    enabled_ = enabled;
}

void Surface::Width(float twips) {
    if (rec_) rec_->call("Surface", "Width", fmt(twips));
    width_ = twips;
}
void Surface::Height(float twips) {
    if (rec_) rec_->call("Surface", "Height", fmt(twips));
    height_ = twips;
}
void Surface::AutoRedraw(bool on) {
    if (rec_) rec_->call("Surface", "AutoRedraw", fmtBool(on));
    autoRedraw_ = on;
}
void Surface::DrawWidth(std::int16_t pixels) {
    if (rec_) rec_->call("Surface", "DrawWidth", std::to_string(pixels));
    drawWidth_ = pixels;
}
void Surface::DrawMode(std::int16_t mode) {
    if (rec_) rec_->call("Surface", "DrawMode", std::to_string(mode));
    drawMode_ = mode;
}
void Surface::DrawStyle(std::int16_t style) {
    if (rec_) rec_->call("Surface", "DrawStyle", std::to_string(style));
    drawStyle_ = style;
}
void Surface::BackgroundPicture(std::shared_ptr<Picture> p) {
    // Described before the move, which leaves p empty. A null picture is recorded as none and
    // clears the background.
    if (rec_) rec_->call("Surface", "Picture", p ? "picture" : "none");
    picture = std::move(p);
}
void Surface::Line(float x1, float y1, float x2, float y2, std::int32_t colour, bool box) {
    if (rec_)
        rec_->call(
            "Surface", box ? "Box" : "Line",
            fmt(x1) + "," + fmt(y1) + "," + fmt(x2) + "," + fmt(y2) + "," + std::to_string(colour));
    // Style, width and redraw setting are copied into the line as they are now, so later changes
    // do not alter lines already drawn. The drawing mode is not kept with the line.
    lines.push_back({x1, y1, x2, y2, colour, box, drawStyle_, drawWidth_, autoRedraw_});
}

void MessageLog::Show(const std::string& text) {
    if (rec_) rec_->call("MsgBox", "Show", text);
    texts.push_back(text);
}

ControlSet::ControlSet(Recorder* rec)
    : footer(rec),
      input(rec),
      header(rec),
      title(rec, "Überschrift", kTitlePlace),
      texts(rec),
      timer(rec),
      surface(rec) {
    for (int i = 1; i <= 16; ++i) {
        // Numbers run from 1 to 16, so switch i sits at index i - 1. Holding each by unique_ptr
        // keeps its address when the vector grows.
        switches.push_back(std::make_unique<SwitchButton>(rec, i));
        labels.push_back(
            std::make_unique<Label>(rec, "Beschriftung(" + std::to_string(i) + ")", labelPlace(i)));
    }
}

// The pointers are borrowed: the ControlSet must stay alive, and in place, for as long as the
// parts are used.
ControlParts ControlSet::parts() {
    ControlParts p;
    p.footer = &footer;
    for (std::size_t i = 0; i < 16; ++i) {
        p.switches[i] = switches[i].get();
        p.labels[i] = labels[i].get();
    }
    p.inputField = &input;
    p.header = &header;
    p.title = &title;
    p.languageSelector = &texts;
    p.timer = &timer;
    p.surface = &surface;
    return p;
}

}  // namespace mirovandel::headless
