#include "platform/core/ClientGuid.h"

#include "platform/core/UserDefaults.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTemporaryDir>

using namespace vornakel;

TEST(ClientGuid, AGuidOfTheRightFormIsKeptAndAnythingElseReplacedOnce)
{
    const QString key = QStringLiteral("TestClientGUID");
    const struct {
        const char* what;
        ClientGuidForm form;
        QString stored; // empty: nothing stored
        bool kept;
    } cases[] = {
        {"hex, nothing stored", ClientGuidForm::hex, {}, false},
        {"hex, too short", ClientGuidForm::hex, QStringLiteral("0123456789abcdef"), false},
        {"hex, too long", ClientGuidForm::hex, QStringLiteral("00112233445566778899aabbccddeeff00"), false},
        {"hex, kept", ClientGuidForm::hex, QStringLiteral("00112233445566778899aabbccddeeff"), true},
        {"uuid, nothing stored", ClientGuidForm::uuid, {}, false},
        {"uuid, not a UUID", ClientGuidForm::uuid, QStringLiteral("camera"), false},
        {"uuid, kept as written", ClientGuidForm::uuid, QStringLiteral("4d454930-0000-1000-8000-0123456789ab"), true},
    };
    const QRegularExpression newHex(QStringLiteral("^[0-9a-f]{32}$"));
    const QRegularExpression newUuid(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        UserDefaults defaults(folder.filePath(QStringLiteral("defaults.plist")));
        if (!c.stored.isEmpty())
            defaults.setValue(key, c.stored);

        const QString guid = keptClientGuid(defaults, key, c.form);
        if (c.kept)
            EXPECT_EQ(guid, c.stored);
        else
            EXPECT_TRUE((c.form == ClientGuidForm::hex ? newHex : newUuid).match(guid).hasMatch()) << guid.toStdString();
        EXPECT_EQ(defaults.stringForKey(key), guid);
        EXPECT_EQ(keptClientGuid(defaults, key, c.form), guid) << "made once";
    }
}
