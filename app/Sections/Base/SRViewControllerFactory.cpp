/*
 * Maps class names to makers in one table that is built on first use. create looks a name up and
 * calls its maker; registerClass adds an entry or replaces one.
 */
#include "SRViewControllerFactory.h"

#include "SRLiveViewController.h"
#include "SRLogsViewController.h"
#include "SRManagerViewController.h"
#include "SRRecordViewController.h"
#include "SRSystemViewController.h"
#include "SRUserViewController.h"

#include <QHash>

namespace {

QHash<QString, SRViewControllerFactory::Maker>& classes() {
    // A function-local static, so the table exists before any registerClass call, whatever order
    // static objects are initialised in.
    static QHash<QString, SRViewControllerFactory::Maker> table = {
        {QStringLiteral("SRLiveViewController"), [] { return new SRLiveViewController; }},
        {QStringLiteral("SRManagerViewController"), [] { return new SRManagerViewController; }},
        {QStringLiteral("SRRecordViewController"), [] { return new SRRecordViewController; }},
        {QStringLiteral("SRLogsViewController"), [] { return new SRLogsViewController; }},
        {QStringLiteral("SRSystemViewController"), [] { return new SRSystemViewController; }},
        {QStringLiteral("SRUserViewController"), [] { return new SRUserViewController; }},
    };
    return table;
}

} // namespace

SRBaseViewController* SRViewControllerFactory::create(const QString& className) {
    const auto it = classes().constFind(className);
    // Each call makes a new object that the caller then owns. An unknown name gives nullptr, not
    // some default section.
    return it == classes().constEnd() ? nullptr : it.value()();
}

void SRViewControllerFactory::registerClass(const QString& className, Maker maker) {
    // insert replaces the maker of a name already present, so a built-in section can be swapped
    // out.
    classes().insert(className, std::move(maker));
}
