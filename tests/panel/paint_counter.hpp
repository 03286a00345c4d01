// Counts the paint events of a widget and its children, one subtree left
// out (the header, whose clock repaints itself every second).
#pragma once

#include <QEvent>
#include <QObject>
#include <QStringList>
#include <QWidget>

namespace mirovandel::testing {

class PaintCounter : public QObject {
  public:
    PaintCounter(QWidget* root, QWidget* skip) : skip_(skip) { watch(root); }
    int count = 0;
    QStringList painted;  // the class of each painted widget, in order
    QStringList named;    // the same as "objectName:class", for messages

  protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Paint) {
            ++count;
            const QString cls = QString::fromLatin1(o->metaObject()->className());
            painted << cls;
            named << o->objectName() + QLatin1Char(':') + cls;
        }
        return false;
    }

  private:
    void watch(QWidget* w) {
        if (w == skip_) return;
        w->installEventFilter(this);
        for (QObject* c : w->children())
            if (auto* cw = qobject_cast<QWidget*>(c)) watch(cw);
    }
    QWidget* skip_;
};

}  // namespace mirovandel::testing
