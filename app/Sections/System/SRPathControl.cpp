/*
 * Shows a folder as a push button with a drop-down menu. Clicking the button builds a fresh menu
 * from url_ through menu() and shows it with popUpMenu(). Picking a path component, or a folder
 * from the open panel reached through "Choose", goes through choose(). choose() records the pick
 * in clicked_, shows it, and emits activated(). The willPopUpMenu and willDisplayOpenPanel signals
 * let the owner edit the menu or the panel before it is shown.
 */
#include "SRPathControl.h"

#include "SRLocalizable.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QStyle>

SRPathControl::SRPathControl(QWidget* parent) : QPushButton(parent) {
    setIcon(style()->standardIcon(QStyle::SP_DirIcon));
    connect(this, &QPushButton::clicked, this, &SRPathControl::popUpMenu);
}

void SRPathControl::setUrl(const QUrl& url) {
    url_ = url;
    const QString path = url.toLocalFile();
    const QString name = QFileInfo(path).fileName();
    // For the root folder fileName() is empty, so the full path is shown; a URL that is not a
    // local file shows empty text.
    setText(name.isEmpty() ? path : name);
    setToolTip(path);
}

std::unique_ptr<QMenu> SRPathControl::menu() {
    auto menu = std::make_unique<QMenu>(this);
    QAction* chooseItem = menu->addAction(SRLocalizedString("Choose"));
    // Queued, so the open panel runs after the menu's own event loop has ended rather than nested
    // inside it.
    connect(chooseItem, &QAction::triggered, this, &SRPathControl::runOpenPanel, Qt::QueuedConnection);
    menu->addSeparator();
    if (url_.isLocalFile()) {
        QString path = QDir::cleanPath(url_.toLocalFile());
        // For "/home/a/b" this adds "b", "a", "home" and then "/" (whose empty file name falls
        // back to the path); isRoot() ends the walk there.
        while (!path.isEmpty()) {
            const QString name = QFileInfo(path).fileName();
            QAction* item =
                menu->addAction(style()->standardIcon(QStyle::SP_DirIcon), name.isEmpty() ? path : name);
            const QUrl component = QUrl::fromLocalFile(path);
            connect(item, &QAction::triggered, this, [this, component] { choose(component); });
            const QString parent = QFileInfo(path).path();
            // The parent == path test also stops a relative path whose parent resolves to itself,
            // such as ".".
            if (parent == path || QFileInfo(path).isRoot()) {
                break;
            }
            path = parent;
        }
    }
    emit willPopUpMenu(menu.get());
    return menu;
}

void SRPathControl::popUpMenu() {
    std::unique_ptr<QMenu> m = menu();
    // Blocks until the menu closes; the menu is destroyed when m goes out of scope.
    m->exec(mapToGlobal(QPoint(0, height())));
}

void SRPathControl::runOpenPanel() {
    QFileDialog panel(this);
    panel.setFileMode(QFileDialog::Directory);
    panel.setOption(QFileDialog::ShowDirsOnly, true);
    if (url_.isLocalFile()) {
        panel.setDirectory(url_.toLocalFile());
    }
    // Emitted after the defaults are set, so a receiver can override them before exec().
    emit willDisplayOpenPanel(&panel);
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty()) {
        return;
    }
    choose(QUrl::fromLocalFile(panel.selectedFiles().front()));
}

void SRPathControl::choose(const QUrl& url) {
    // clicked_ is set before activated() so that handlers can read it through
    // clickedPathComponentUrl().
    clicked_ = url;
    setUrl(url);
    emit activated();
}
