// The LAN search window the application opens on "ShowSearchDeviceWindow", one per request,
// deleted when it closes. Its search reads the table every 5 s until the window closes,
// each read replacing the rows (an empty read empties them). A found device's name and
// password are changed through two small dialogs; "add to list" goes through the connection
// dialog. Rows are unauthenticated LAN data: plain text, one line, clamped.
#pragma once

#include "SRSearchPoller.h"

#include <QDialog>
#include <QWidget>

class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;

class SearchWindowController : public QWidget {
    Q_OBJECT
  public:
    explicit SearchWindowController(QWidget* parent = nullptr);

    static QString windowNibName() { return QStringLiteral("SearchWindowController"); }
    // The window's columns by identifier.
    static QStringList columnIdentifiers();
    // A row's text for a column identifier ("" for an unknown one).
    static QString objectValue(const KXSDeviceSearchItem& item, const QString& identifier);

    void onSearch();
    void onModifyName();
    void onModifyPwd();
    void addToList();
    std::shared_ptr<KXSDeviceSearchItem> currentSearchItem() const;

    bool isSearch() const { return isSearch_; }
    const SearchItems& searchDevices() const { return searchDevices_; }
    void setSearchDevices(SearchItems rows);
    const SRSearchPoller& poller() const { return poller_; }

    QTableWidget* tableView() const { return tableView_; }
    QProgressBar* searchingIndicator() const { return searchingIndicator_; }
    QPushButton* searchButton() const { return searchButton_; }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void windowDidLoad();
    void windowWillClose();
    void onRead(int result, SearchItems rows);
    void reloadData();

    SRSearchPoller poller_;
    SearchItems searchDevices_;
    bool isSearch_ = false;
    bool reloading_ = false;
    QTableWidget* tableView_ = nullptr;
    QProgressBar* searchingIndicator_ = nullptr;
    QPushButton* searchButton_ = nullptr;
};

// The new name of a found device; 1 confirm, 0 cancel.
class SearchNameWindowController : public QDialog {
    Q_OBJECT
  public:
    explicit SearchNameWindowController(std::shared_ptr<KXSDeviceSearchItem> item, QWidget* parent = nullptr);
    void onModify() { done(1); }
    void onCancel() { done(0); }
    QLineEdit* oldNameTextField = nullptr;
    QLineEdit* nameTextField = nullptr;
    QPushButton* modifyButton = nullptr;

  private:
    std::shared_ptr<KXSDeviceSearchItem> item_;
};

// The old and the new password of a found device; 1 when the new one and its confirmation
// agree, 0 cancel.
class SearchModifyPwdWindowController : public QDialog {
    Q_OBJECT
  public:
    explicit SearchModifyPwdWindowController(QWidget* parent = nullptr);
    void onModify();
    void onCancel() { done(0); }
    QLineEdit* oldPwdTextField = nullptr;
    QLineEdit* nowPwdTextField = nullptr;
    QLineEdit* fixedPwdTextField = nullptr;
    QPushButton* modifyButton = nullptr;
};
