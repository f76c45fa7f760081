// One reload of the device tree as a pushed update causes it: the list stored, the model
// reset, the open rows and the selection restored, the outline repainted. Pushes come up to
// five a second, so at 10 000 nodes this has to stay well under the 200 ms push tick.
#include "DeviceViewController.h"
#include "app_bench_support.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTreeView>

#include <benchmark/benchmark.h>

#include <string>

namespace {

// The tree stores its parent directory in the settings, which go to a private folder.
QApplication* App() {
    return appbench::App("bench_app_devicetree", appbench::Screen::Offscreen);
}

KXSDevNodePtr Node(uint64_t id, int32_t type, const std::string& name) {
    auto n = std::make_shared<KXSDevNodeItem>();
    n->setNodeId(id);
    n->setNodeType(type);
    n->setNodeName(name);
    n->setDevId("d");
    n->setIfOnline(1);
    n->setChildNodes(std::make_shared<KXSDevNodeList>());
    return n;
}

// Directories of 10 cameras each (one in ten open), nodes in all.
std::shared_ptr<const KXSDevNodeList> Tree(int nodes) {
    auto top = std::make_shared<KXSDevNodeList>();
    uint64_t id = 1;
    while (static_cast<int>(id) <= nodes) {
        auto dir = Node(id, 0, "Folder " + std::to_string(id));
        ++id;
        auto kids = std::make_shared<KXSDevNodeList>();
        for (int i = 0; i < 10 && static_cast<int>(id) <= nodes; ++i) {
            kids->push_back(Node(id, 3, "Camera " + std::to_string(id)));
            ++id;
        }
        dir->setChildNodes(kids);
        top->push_back(dir);
    }
    return top;
}

void BM_TreeReload(benchmark::State& state) {
    App();
    DeviceViewController view;
    view.resize(400, 800);
    view.show();
    while (view.reloadCount() < 1) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    auto list = Tree(static_cast<int>(state.range(0)));
    view.setDevices(list);
    QTreeView* ov = view.outlineView();
    DeviceTreeModel* m = view.model();
    ov->expand(m->index(0, 0));
    for (int r = 0; r < m->rowCount(m->index(0, 0)); r += 10) {
        ov->expand(m->index(r, 0, m->index(0, 0)));
    }
    ov->setCurrentIndex(m->index(0, 0, m->index(5, 0, m->index(0, 0))));
    for (auto _ : state) {
        view.setDevices(list);
        ov->viewport()->repaint();
    }
}
BENCHMARK(BM_TreeReload)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
