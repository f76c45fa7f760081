/*
 * An application-wide event filter that catches Ctrl-x, c, v and a on line, rich-text and
 * plain-text editors and performs the edit itself. editFor maps the key, performOn finds the
 * field's type, and perform carries out the edit while honouring read-only fields.
 */
#include "SRTextFieldShortcuts.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace {

enum class Edit { None, Cut, Copy, Paste, SelectAll };

Edit editFor(const QKeyEvent* key) {
    // Keypad and group switch do not change which key was meant.
    const Qt::KeyboardModifiers mods = key->modifiers() & ~(Qt::KeypadModifier | Qt::GroupSwitchModifier);
    if (mods != Qt::ControlModifier) {
        return Edit::None;
    }
    switch (key->key()) {
    case Qt::Key_X:
        return Edit::Cut;
    case Qt::Key_C:
        return Edit::Copy;
    case Qt::Key_V:
        return Edit::Paste;
    case Qt::Key_A:
        return Edit::SelectAll;
    default:
        return Edit::None;
    }
}

template <typename Field> bool perform(Field* field, Edit edit) {
    // A read-only field copies and selects, and changes nothing.
    const bool readOnly = field->isReadOnly();
    switch (edit) {
    case Edit::Cut:
        // The key is still consumed, so a read-only field neither cuts nor gets its default
        // handling.
        if (!readOnly) {
            field->cut();
        }
        return true;
    case Edit::Copy:
        field->copy();
        return true;
    case Edit::Paste:
        if (!readOnly) {
            field->paste();
        }
        return true;
    case Edit::SelectAll:
        field->selectAll();
        return true;
    case Edit::None:
        break;
    }
    return false;
}

bool performOn(QObject* watched, Edit edit) {
    if (auto* line = qobject_cast<QLineEdit*>(watched)) {
        return perform(line, edit);
    }
    if (auto* text = qobject_cast<QTextEdit*>(watched)) {
        return perform(text, edit);
    }
    if (auto* plain = qobject_cast<QPlainTextEdit*>(watched)) {
        return perform(plain, edit);
    }
    return false;
}

bool isTextField(QObject* watched) {
    return qobject_cast<QLineEdit*>(watched) != nullptr || qobject_cast<QTextEdit*>(watched) != nullptr ||
           qobject_cast<QPlainTextEdit*>(watched) != nullptr;
}

} // namespace

void SRTextFieldShortcuts::install() {
    // Kept across calls, so a second install adds no second filter; with no application yet
    // nothing is set, and a later call can still install.
    static SRTextFieldShortcuts* filter = nullptr;
    if (filter == nullptr && qApp != nullptr) {
        filter = new SRTextFieldShortcuts(qApp);
        qApp->installEventFilter(filter);
    }
}

bool SRTextFieldShortcuts::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // An application filter sees every event of every object; anything but key presses and
    // shortcut overrides on the three editor types passes on unchanged.
    if ((type != QEvent::KeyPress && type != QEvent::ShortcutOverride) || !isTextField(watched)) {
        return QObject::eventFilter(watched, event);
    }
    const Edit edit = editFor(static_cast<QKeyEvent*>(event));
    if (edit == Edit::None) {
        return QObject::eventFilter(watched, event);
    }
    if (type == QEvent::ShortcutOverride) {
        // The field takes the key before any window shortcut does.
        event->accept();
        return true;
    }
    // Returning true stops the field's own key handling, so the edit runs once.
    return performOn(watched, edit);
}
