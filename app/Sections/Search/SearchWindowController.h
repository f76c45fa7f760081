// The LAN search window the application opens on "ShowSearchDeviceWindow": a window of its
// own, one per request, deleted when it closes. An empty window for now; the search table
// and its actions go here.
#pragma once

#include <QWidget>

class SearchWindowController : public QWidget {
    Q_OBJECT
  public:
    explicit SearchWindowController(QWidget* parent = nullptr);
};
