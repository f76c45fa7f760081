/*
 * Looks user-visible texts up by key in one static English table. A key with an entry yields its
 * corrected or expanded wording, and any other key comes back unchanged. Adding a phrase therefore
 * means adding an entry whose key matches the windows' lookup exactly, slips included.
 */
#include "SRLocalizable.h"

#include <QHash>

namespace {

// English is the table's only language; its entries are the phrases whose text differs
// from their key: the long texts, and keys whose wording slipped (kept as keys, since the
// windows look them up by them), given the words they mean.
const QHash<QString, QString>& table() {
    // Built on the first lookup and kept for the program's life; C++ initialises a function-local
    // static once even when several threads call first. Keys match exactly, case and punctuation
    // included, so "at least choose one alarm type" and the same with "!" need separate entries.
    // Two keys may also share one text, as the two "choose a device" keys do. The two privacy keys
    // are short names standing for whole paragraphs.
    static const QHash<QString, QString> entries = {
        // Control panel descriptions.
        {QStringLiteral("display living play of network cameras and other functions they include"),
         QStringLiteral("Display the live video of network cameras and the functions that go with it")},
        {QStringLiteral(
             "grouping management devices,include functions of add,delete,modify and configure devices"),
         QStringLiteral("Manage devices in groups: add, delete, modify and configure devices")},
        {QStringLiteral("search and play the remote record files of specifies device , include some other "
                        "operation functions related to playback"),
         QStringLiteral("Search and play the record files of a specified device, with other functions "
                        "related to playback")},
        {QStringLiteral("add,delete,modify the user of client"),
         QStringLiteral("Add, delete and modify the users of the client")},
        {QStringLiteral("set the common parameters of client"),
         QStringLiteral("Set the common parameters of the client")},
        // Slips in titles and alerts.
        {QStringLiteral("Mofify the connection parameters"),
         QStringLiteral("Modify the connection parameters")},
        {QStringLiteral("Addd Failed"), QStringLiteral("Add Failed")},
        {QStringLiteral("Please Click The Tittle Search Result"),
         QStringLiteral("Please Click The Title \"Search Result\"")},
        {QStringLiteral("Use for get back password"), QStringLiteral("Used to get back the password")},
        {QStringLiteral("The Two Password Differ"), QStringLiteral("The Two Passwords Differ")},
        {QStringLiteral("Two Password differ"), QStringLiteral("The two passwords differ")},
        {QStringLiteral("Password At Least six characters"),
         QStringLiteral("The Password Needs At Least Six Characters")},
        {QStringLiteral("at least choose one alarm type"), QStringLiteral("Choose at least one alarm type")},
        {QStringLiteral("at least choose one alarm type!"),
         QStringLiteral("Choose at least one alarm type!")},
        {QStringLiteral("Please choose a device(except the channel of dvr)"),
         QStringLiteral("Please choose a device (except a channel of a DVR)")},
        {QStringLiteral("Please choose the device(except the channel of DVR)"),
         QStringLiteral("Please choose a device (except a channel of a DVR)")},
        {QStringLiteral("Please first Lift The Defence"), QStringLiteral("Please Cancel The Alarm First")},
        {QStringLiteral("Are You Sure Delete the Node"),
         QStringLiteral("Are you sure you want to delete the node?")},
        {QStringLiteral("Modify Ip Address"), QStringLiteral("Modify IP Address")},
        {QStringLiteral("StartTime"), QStringLiteral("Start Time")},
        {QStringLiteral("EndTime"), QStringLiteral("End Time")},
        {QStringLiteral("FileType"), QStringLiteral("File Type")},
        {QStringLiteral("RealTime"), QStringLiteral("Real Time")},
        // "H.264" is one word: the line may not break after its dot (a word joiner).
        {QStringLiteral(
             "Operating Record Failed: the video of this channel is not H.264 and cannot be recorded"),
         QString::fromUtf8("Operating Record Failed: the video of this channel is not H.\u2060"
                           "264 and cannot be recorded")},
        {QStringLiteral("Privacy Info"),
         QStringLiteral("This client sends your account name, your password and an identifier of this "
                        "computer to the cloud service to sign you in. Video, snapshots and recordings "
                        "stay on this computer unless you share them.")},
        {QStringLiteral("Privacy Info Tessmarn"),
         QStringLiteral("Tessmarn sends your account name, your password and an identifier of this "
                        "computer to the Tessmarn cloud service to sign you in. Video, snapshots and "
                        "recordings stay on this computer unless you share them.")},
    };
    // Returned by reference: callers read the one table and never copy it.
    return entries;
}

} // namespace

// A miss returns the key itself, so an untranslated phrase shows as written and an empty key
// yields an empty text.
QString SRLocalizedString(const QString& key) {
    // One hash lookup per call; constFind on the const table never inserts, so a miss leaves the
    // table as it was.
    const auto it = table().constFind(key);
    return it == table().constEnd() ? key : it.value();
}

// The C string is read as UTF-8, so literals with non-ASCII characters match the QString keys.
QString SRLocalizedString(const char* key) {
    return SRLocalizedString(QString::fromUtf8(key));
}
