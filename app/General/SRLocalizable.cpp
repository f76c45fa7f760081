#include "SRLocalizable.h"

#include <QHash>

namespace {

// English is the table's only language; its entries are the phrases whose text differs
// from their key.
const QHash<QString, QString>& table() {
    static const QHash<QString, QString> entries = {
        {QStringLiteral("Privacy Info"),
         QStringLiteral("This client sends your account name, your password and an identifier of this "
                        "computer to the cloud service to sign you in. Video, snapshots and recordings "
                        "stay on this computer unless you share them.")},
        {QStringLiteral("Privacy Info Tessmarn"),
         QStringLiteral("Tessmarn sends your account name, your password and an identifier of this "
                        "computer to the Tessmarn cloud service to sign you in. Video, snapshots and "
                        "recordings stay on this computer unless you share them.")},
    };
    return entries;
}

} // namespace

QString SRLocalizedString(const QString& key) {
    const auto it = table().constFind(key);
    return it == table().constEnd() ? key : it.value();
}

QString SRLocalizedString(const char* key) {
    return SRLocalizedString(QString::fromUtf8(key));
}
