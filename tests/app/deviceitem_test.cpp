// The earlier model's device item: its keyed archive, the refusal of a coder that is not
// keyed, equality, the dictionary forms and a description that never shows the password.
#include "KXMacDevice.h"
#include "RMPDeviceItem.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

// Sets every property to a value that differs from the defaults checked below (port 34567 against
// 0, 16 channels against 8, stream and setting port 0 against 1, index and parser type set rather
// than unset), so a field that is dropped or reset shows up as a mismatch.
RMPDeviceItem Filled() {
    RMPDeviceItem item;
    item.setName(QStringLiteral("Gate 门口"));
    item.setNote(QStringLiteral("north side"));
    item.setAddress(QStringLiteral("192.168.7.20"));
    item.setPort(34567);
    item.setUser(QStringLiteral("admin"));
    item.setPassword(QStringLiteral("pa55-Word"));
    item.setNumChannel(16);
    item.setStreamType(0);
    item.setSettingPort(0);
    item.setIndex(3);
    item.setParserType(2);
    return item;
}

// Index is left out on purpose, since the keyed archive does not carry it and decoded items come
// back with no index.
void ExpectSameProperties(const RMPDeviceItem& a, const RMPDeviceItem& b) {
    EXPECT_EQ(a.name(), b.name());
    EXPECT_EQ(a.note(), b.note());
    EXPECT_EQ(a.address(), b.address());
    EXPECT_EQ(a.user(), b.user());
    EXPECT_EQ(a.password(), b.password());
    EXPECT_EQ(a.port(), b.port());
    EXPECT_EQ(a.numChannel(), b.numChannel());
    EXPECT_EQ(a.streamType(), b.streamType());
    EXPECT_EQ(a.settingPort(), b.settingPort());
    EXPECT_EQ(a.parserType(), b.parserType());
}

// Text properties start empty but not null, while numeric ones are QVariants whose defaults are
// asserted here; index and parser type start as invalid variants.
TEST(DeviceItemTest, NewItemHasTheDefaults) {
    const RMPDeviceItem item;
    for (const QString* text :
         {&item.name(), &item.note(), &item.address(), &item.user(), &item.password()}) {
        EXPECT_FALSE(text->isNull());
        EXPECT_TRUE(text->isEmpty());
    }
    EXPECT_EQ(item.port().toInt(), 0);
    EXPECT_EQ(item.numChannel().toInt(), 8);
    EXPECT_EQ(item.streamType().toInt(), 1);
    EXPECT_EQ(item.settingPort().toInt(), 1);
    EXPECT_FALSE(item.index().isValid());
    EXPECT_FALSE(item.parserType().isValid());
}

// Encodes a filled item, checks the exact key set written, then decodes a new item through the
// constructor that takes a keyed archiver.
TEST(DeviceItemTest, KeyedArchiveRoundTripsEveryPropertyButIndex) {
    const RMPDeviceItem item = Filled();
    SRKeyedArchiver out;
    item.encodeWithCoder(out);
    const QVariantMap& archive = out.archive();
    // QVariantMap keeps its keys sorted, so the expected list is alphabetical and not in setter
    // order; "index" must not appear.
    EXPECT_EQ(QStringList(archive.keys()),
              QStringList({"address", "name", "note", "numChannel", "parserType", "password", "port",
                           "settingPort", "streamType", "user"}));
    EXPECT_EQ(archive.value("name").toString(), QStringLiteral("Gate 门口"));
    EXPECT_EQ(archive.value("port").toInt(), 34567);

    // Decoding goes through the constructor, so a value written under the wrong key would come
    // back as a null or invalid field here.
    const RMPDeviceItem back{SRKeyedArchiver(archive)};
    ExpectSameProperties(back, item);
    EXPECT_FALSE(back.index().isValid());

    // A new item's unset parser type stays unset through the archive.
    SRKeyedArchiver fresh;
    // A default item is encoded and decoded so the unset parser type, the default setting port of
    // 1 and the empty-but-not-null name can each be checked after the trip.
    RMPDeviceItem().encodeWithCoder(fresh);
    const RMPDeviceItem freshBack{SRKeyedArchiver(fresh.archive())};
    EXPECT_FALSE(freshBack.parserType().isValid());
    EXPECT_EQ(freshBack.settingPort().toInt(), 1);
    EXPECT_FALSE(freshBack.name().isNull());

    // Keys an archive lacks read as unset.
    const RMPDeviceItem sparse{SRKeyedArchiver(QVariantMap{{"name", "only"}})};
    // Missing keys do not fall back to constructor defaults: the address is null rather than
    // empty, and the channel count is invalid rather than 8.
    EXPECT_EQ(sparse.name(), "only");
    EXPECT_TRUE(sparse.address().isNull());
    EXPECT_FALSE(sparse.port().isValid());
    EXPECT_FALSE(sparse.numChannel().isValid());
}

// Both directions are checked: encoding into a plain SRArchiver throws, and so does constructing
// from one.
TEST(DeviceItemTest, CoderThatIsNotKeyedIsRefusedWithTheReason) {
    const RMPDeviceItem item = Filled();
    SRArchiver plain;
    // A try/catch is used instead of EXPECT_THROW so the exception's message can be compared.
    try {
        item.encodeWithCoder(plain);
        // Reached only if encoding returned normally.
        ADD_FAILURE() << "no exception";
    } catch (const SRInvalidArchiveOperationException& e) {
        // The message must equal both the class constant and the literal text, so changing either
        // one fails the test.
        EXPECT_STREQ(e.what(), RMPDeviceItem::kKeyedCodersOnly);
        EXPECT_STREQ(e.what(), "Only support SRKeyedArchiver coders");
    }
    // Nothing was written before the refusal.
    EXPECT_TRUE(plain.values().isEmpty());
    // Building an item from a plain coder is refused in the same way as encoding into one.
    EXPECT_THROW(RMPDeviceItem{plain}, SRInvalidArchiveOperationException);
}

TEST(DeviceItemTest, EqualityIsNameAddressAndPortValue) {
    const RMPDeviceItem base = Filled();
    struct Case {
        const char* what;
        std::function<void(RMPDeviceItem&)> change;
        bool equal;
    };
    // Only name, address and port decide equality. A port given as the text "34567" still equals
    // the integer 34567, so ports are compared by value and not by variant type.
    const Case cases[] = {
        {"copy", [](RMPDeviceItem&) {}, true},
        {"user", [](RMPDeviceItem& i) { i.setUser("operator"); }, true},
        {"password", [](RMPDeviceItem& i) { i.setPassword("other"); }, true},
        {"note, channels, stream, index",
         [](RMPDeviceItem& i) {
             i.setNote("x");
             i.setNumChannel(4);
             i.setStreamType(1);
             i.setIndex(9);
         },
         true},
        {"port as text of the same value", [](RMPDeviceItem& i) { i.setPort(QStringLiteral("34567")); },
         true},
        {"name", [](RMPDeviceItem& i) { i.setName("Gate"); }, false},
        {"address", [](RMPDeviceItem& i) { i.setAddress("192.168.7.21"); }, false},
        {"port", [](RMPDeviceItem& i) { i.setPort(34568); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh copy, and both isEqualTo directions are checked so that a
        // one-sided comparison would fail.
        RMPDeviceItem other = base.copy();
        c.change(other);
        EXPECT_EQ(base.isEqualTo(other), c.equal);
        EXPECT_EQ(other.isEqualTo(base), c.equal);
    }
    // A copy is independent of its original.
    RMPDeviceItem copy = base.copy();
    ExpectSameProperties(copy, base);
    // Renaming the copy must leave the original's name unchanged.
    copy.setName("changed");
    EXPECT_EQ(base.name(), QStringLiteral("Gate 门口"));
}

TEST(DeviceItemTest, DictionaryForms) {
    // The dictionary form uses k-prefixed keys. The input holds a setting port of 7 and an
    // identifier, and neither is read back into the item.
    const QVariantMap in = {{"kName", "Yard"},         {"kAddress", "10.0.0.9"}, {"kPort", 8000},
                            {"kUserName", "root"},     {"kPassword", "pw"},      {"kStreamType", 0},
                            {"kMaxChannelNumber", 4},  {"kParserType", 5},       {"kSettingPort", 7},
                            {"kIdentifier", "ignored"}};
    const RMPDeviceItem item = RMPDeviceItem::initWithDictionary(in);
    EXPECT_EQ(item.name(), "Yard");
    EXPECT_EQ(item.address(), "10.0.0.9");
    EXPECT_EQ(item.port().toInt(), 8000);
    EXPECT_EQ(item.user(), "root");
    EXPECT_EQ(item.password(), "pw");
    EXPECT_EQ(item.streamType().toInt(), 0);
    EXPECT_EQ(item.numChannel().toInt(), 4);
    EXPECT_EQ(item.parserType().toInt(), 5);
    // Read from a dictionary the setting port is 0 (a new item's is 1), whatever it holds.
    EXPECT_EQ(item.settingPort().toInt(), 0);
    EXPECT_EQ(RMPDeviceItem().settingPort().toInt(), 1);
    // The dictionary has no note key, so the note is null rather than empty.
    EXPECT_TRUE(item.note().isNull());

    // deviceInformation writes ten keys, listed in sorted order because they come from a
    // QVariantMap, including an identifier the item itself does not hold.
    const QVariantMap out = item.deviceInformation();
    EXPECT_EQ(QStringList(out.keys()),
              QStringList({"kAddress", "kIdentifier", "kMaxChannelNumber", "kName", "kParserType",
                           "kPassword", "kPort", "kSettingPort", "kStreamType", "kUserName"}));
    // The identifier comes from KXMacDevice::serialNumber(), not from the "ignored" value in the
    // input.
    EXPECT_EQ(out.value("kIdentifier").toString().toStdString(), KXMacDevice::serialNumber());
    EXPECT_EQ(out.value("kSettingPort").toInt(), 0);
    // Reading the output back gives an item that is equal and has the same properties, so the two
    // dictionary forms invert each other.
    EXPECT_EQ(RMPDeviceItem::initWithDictionary(out).isEqualTo(item), true);
    ExpectSameProperties(RMPDeviceItem::initWithDictionary(out), item);

    // Missing user and password are written as empty texts; a missing number is left out
    // (a new item has no parser type), so that reading it back leaves it unset.
    const QVariantMap sparse = RMPDeviceItem::initWithDictionary({{"kName", "n"}}).deviceInformation();
    // The user, password and address were all absent from the input, yet each is written as an
    // empty string rather than left out.
    EXPECT_EQ(sparse.value("kUserName"), QVariant(QString("")));
    EXPECT_EQ(sparse.value("kPassword"), QVariant(QString("")));
    EXPECT_EQ(sparse.value("kAddress"), QVariant(QString("")));
    // The port was absent, so it stays unset and its key is not written.
    EXPECT_FALSE(sparse.contains("kPort"));
    EXPECT_FALSE(RMPDeviceItem().deviceInformation().contains("kParserType"));
    EXPECT_EQ(RMPDeviceItem().deviceInformation().value("kSettingPort").toInt(), 1);
}

TEST(DeviceItemTest, DescriptionMasksThePassword) {
    RMPDeviceItem item = Filled();
    // The password contains a %1 placeholder. This checks that the password cannot leak into the
    // text through placeholder substitution.
    item.setPassword(QStringLiteral("hunter2-%1"));
    const QString text = item.description();
    // The whole text is matched exactly, including the separators after the note, which have no
    // space after the comma.
    EXPECT_EQ(text, QStringLiteral(
                        "name = Gate 门口, address = 192.168.7.20, port = 34567, user = admin, password = "
                        "******, note = north side,numChannel = 16,streamType = 0,settingPort = 0"));
    EXPECT_FALSE(text.contains("hunter2"));
    // A name holding a placeholder is shown as it is, not filled with another field.
    item.setName(QStringLiteral("%5"));
    EXPECT_TRUE(item.description().startsWith("name = %5, address"));
    EXPECT_FALSE(item.description().contains("hunter2"));
    // Unset values read "(null)"; an empty password is masked too.
    item = RMPDeviceItem::initWithDictionary({});
    // An item read from an empty dictionary has null fields. Its password shows "(null)" rather
    // than the mask, while a new item's empty password is masked at the next line.
    EXPECT_TRUE(item.description().startsWith(
        "name = (null), address = (null), port = (null), user = (null), password = (null)"));
    EXPECT_TRUE(RMPDeviceItem().description().contains("password = ******,"));
}

} // namespace
