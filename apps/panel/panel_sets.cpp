// The panel's part of the preset sets: the view over the page and the
// footer key that opens it.
#include <QLabel>

#include "language_book.hpp"
#include "notice_bar_widget.hpp"
#include "panel_window.hpp"
#include "sets_view.hpp"
#include "surface_widget.hpp"

namespace mirovandel::panel {

void PanelWindow::makeSetsView() {
    sets_ = std::make_unique<PresetSetsSession>(
        adapters_, [this](const std::string& key) { return book_.text(key); });
    sets_->attach(control_.get());
}

SetsView& PanelWindow::setsView() {
    if (setsView_ != nullptr) return *setsView_;
    setsView_ = new SetsView(
        book_, *sets_,
        [this](const char* what, std::function<void()> routine) {
            // Inside a routine already (a key's), the load runs at once;
            // raise() would queue it behind the one running.
            if (busy_)
                routine();
            else
                raise(what, std::move(routine));
        },
        surface_);
    setsView_->hide();
    return *setsView_;
}

void PanelWindow::footerKeyDone(int key, bool idleBefore) {
    // The control takes the sets key only as OK while a change waits; on an
    // idle page it does nothing with it, and the key opens the sets.
    if (adapters_.settings.footerKey(key) != HostAction::Sets || !idleBefore) return;
    setsView().open();
    noticeBar_->raise();
}

}  // namespace mirovandel::panel
