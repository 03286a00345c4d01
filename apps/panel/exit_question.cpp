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
    setStyleSheet(
        QStringLiteral("#exitQuestion { background: #fff3c4; border: 2px solid #a08000; } "
                       "QPushButton { min-height: %1px; min-width: %2px; font-size: "
                       "%3px; } QLabel { font-size: %3px; }")
            .arg(std::max(1, targetPixels))
            .arg(std::max(1, targetPixels * 2))
            .arg(std::max(1, textPixels)));
}

void ExitQuestion::ask() {
    question_->setText(book_.qtext("Exit.Question", "Close the operator panel?"));
    yes_->setText(book_.qtext("Exit.Yes", "Close"));
    no_->setText(book_.qtext("Exit.No", "Cancel"));
    show();
    raise();
}

}  // namespace mirovandel::panel
