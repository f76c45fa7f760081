// A folder shown as a pop-up button: its menu offers "Choose" (an open panel) and the
// folder's path from the folder itself up to the root. Choosing either makes the chosen
// folder the control's URL and sends activated().
#pragma once

#include <QPushButton>
#include <QUrl>

#include <memory>

class QFileDialog;
class QMenu;

class SRPathControl : public QPushButton {
    Q_OBJECT
  public:
    explicit SRPathControl(QWidget* parent = nullptr);

    QUrl url() const { return url_; }
    // Shows the URL's last component; sends nothing.
    void setUrl(const QUrl& url);
    // The URL the user chose last (a path component or the open panel's folder).
    QUrl clickedPathComponentUrl() const { return clicked_; }

    // The menu as it pops up: "Choose", a separator, then the folder and each folder above
    // it; willPopUpMenu has seen it.
    std::unique_ptr<QMenu> menu();
    // Pops the menu up under the control (the control's click).
    void popUpMenu();
    // Runs the open panel (the menu's "Choose"), configured through willDisplayOpenPanel.
    void runOpenPanel();
    // The user chose this folder.
    void choose(const QUrl& url);

  signals:
    void willPopUpMenu(QMenu* menu);
    void willDisplayOpenPanel(QFileDialog* panel);
    void activated();

  private:
    QUrl url_;
    QUrl clicked_;
};
