#include "exit_question.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "language_book.hpp"

namespace mirovandel::panel {

ExitQuestion::ExitQuestion(const LanguageBook& book, QWidget* parent)
    : QWidget(parent), book_(book) {
    setObjectName(QStringLiteral("exitQuestion"));
    setAttribute(Qt::WA_StyledBackground);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    question_ = new QLabel(this);
    question_->setWordWrap(true);
    question_->setAlignment(Qt::AlignCenter);
    layout->addWidget(question_, 1);
    auto* keys = new QHBoxLayout;
    layout->addLayout(keys);
    yes_ = new QPushButton(this);
    no_ = new QPushButton(this);
    keys->addWidget(yes_);
    keys->addStretch(1);
    keys->addWidget(no_);
    connect(yes_, &QPushButton::clicked, this, [this] {
        hide();
        emit confirmed();
    });
    connect(no_, &QPushButton::clicked, this, [this] { hide(); });
    setSizes(56, 20);
    hide();
}

void ExitQuestion::setSizes(int targetPixels, int textPixels) {
    const int target = std::max(1, targetPixels);
    setStyleSheet(
        QStringLiteral("#exitQuestion { background: #fff3c4; border: 2px solid #a08000; } "
                       "QPushButton, QLabel { font-size: %1px; }")
            .arg(std::max(1, textPixels)));
    // The widget's own minimum, not the style's, which counts without the frame.
    for (QPushButton* b : {yes_, no_}) b->setMinimumSize(2 * target, target);
}

void ExitQuestion::ask() {
    question_->setText(book_.qtext("Exit.Question", "Close the operator panel?"));
    yes_->setText(book_.qtext("Exit.Yes", "Close"));
    no_->setText(book_.qtext("Exit.No", "Cancel"));
    show();
    raise();
}

}  // namespace mirovandel::panel
