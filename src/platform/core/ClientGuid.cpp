#include "platform/core/ClientGuid.h"

#include "platform/core/DispatchQueue.h"
#include "platform/core/UserDefaults.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <QUuid>

namespace vornakel {
namespace {

bool isGuid(const QString& text, ClientGuidForm form)
{
    switch (form) {
    case ClientGuidForm::hex:
        return QByteArray::fromHex(text.toLatin1()).size() == 16;
    case ClientGuidForm::uuid:
        return !QUuid::fromString(text).isNull();
    }
    return false;
}

QString newGuid(ClientGuidForm form)
{
    switch (form) {
    case ClientGuidForm::hex: {
        QByteArray guid(16, Qt::Uninitialized);
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(guid.data()), 4);
        return QString::fromLatin1(guid.toHex());
    }
    case ClientGuidForm::uuid:
        return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    }
    return {};
}

} // namespace

QString keptClientGuid(UserDefaults& defaults, const QString& key, ClientGuidForm form)
{
    Q_ASSERT(DispatchQueue::isMainThread());
    QString guid = defaults.stringForKey(key);
    if (!isGuid(guid, form)) {
        guid = newGuid(form);
        defaults.setValue(key, guid);
    }
    return guid;
}

} // namespace vornakel
